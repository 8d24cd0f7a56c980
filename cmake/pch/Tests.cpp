// Compiles the test programs' precompiled header (cmake/Pch.cmake); never linked.
