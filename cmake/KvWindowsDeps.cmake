# The Windows build's libraries: static OpenSSL, curl (with nghttp2) and libzip from the
# cross prefix made by scripts/windows-deps.sh, header-only JSON and formatting libraries.
# Imported under the same target names the Linux build uses, so module files need no branch.
foreach(kv_win_library openssl nghttp2 curl libzip googletest)
  if(NOT KV_WIN_DEPS_PREFIX OR NOT EXISTS "${KV_WIN_DEPS_PREFIX}/.stamp-${kv_win_library}")
    message(FATAL_ERROR "KV_WIN_DEPS_PREFIX must name the prefix made by scripts/windows-deps.sh")
  endif()
endforeach()

set(OPENSSL_ROOT_DIR "${KV_WIN_DEPS_PREFIX}")
set(OPENSSL_USE_STATIC_LIBS ON)
find_package(OpenSSL 3 REQUIRED)
# Static OpenSSL calls into the system's sockets, certificate store and crypto provider.
set_property(TARGET OpenSSL::Crypto APPEND PROPERTY INTERFACE_LINK_LIBRARIES ws2_32 crypt32 bcrypt advapi32 user32)

# The static zlib, not the import library of its DLL.
set(ZLIB_LIBRARY "/usr/${KV_MINGW_TRIPLE}/lib/libz.a")
find_package(ZLIB REQUIRED)
find_package(CURL REQUIRED CONFIG)
find_package(libzip REQUIRED CONFIG)
add_library(kv_libzip INTERFACE)
target_link_libraries(kv_libzip INTERFACE libzip::zip)

add_library(nlohmann_json::nlohmann_json INTERFACE IMPORTED)
target_include_directories(nlohmann_json::nlohmann_json INTERFACE "${KV_WIN_DEPS_PREFIX}/include")
add_library(fmt::fmt INTERFACE IMPORTED)
target_include_directories(fmt::fmt INTERFACE "${KV_WIN_DEPS_PREFIX}/include")
target_compile_definitions(fmt::fmt INTERFACE FMT_HEADER_ONLY)

# One executable that needs no runtime DLLs beside it: libstdc++, libgcc and winpthread
# are linked in.
add_link_options(-static -static-libgcc -static-libstdc++)
# <windows.h> without its rarely used parts, and without the min and max macros that
# would break std::min and std::max, in every source of the build.
add_compile_definitions(WIN32_LEAN_AND_MEAN NOMINMAX)
