// Compiles the tools' and benchmarks' precompiled header (cmake/Pch.cmake); never linked.
