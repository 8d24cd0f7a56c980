// Compiles the libraries' precompiled header (cmake/Pch.cmake); never linked.
