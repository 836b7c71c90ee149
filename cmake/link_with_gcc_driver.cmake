# Loaded after CMake's platform rules when clang compiles: executables are linked by the GCC
# driver named in COROBENCH_LINK_DRIVER (see toolchain.cmake). The compile flags stay out of the
# link line; they are clang's.
set(CMAKE_C_LINK_EXECUTABLE
    "${COROBENCH_LINK_DRIVER} <CMAKE_C_LINK_FLAGS> <LINK_FLAGS> <OBJECTS> -o <TARGET> <LINK_LIBRARIES>")
set(CMAKE_CXX_LINK_EXECUTABLE
    "${COROBENCH_LINK_DRIVER} <CMAKE_CXX_LINK_FLAGS> <LINK_FLAGS> <OBJECTS> -o <TARGET> <LINK_LIBRARIES>")
