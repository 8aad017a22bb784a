# Debian's packages, found on the system and never vendored (scripts/packages.txt installs them).
find_package(PkgConfig REQUIRED)
find_package(CURL REQUIRED)
find_package(OpenSSL REQUIRED)
find_package(fmt REQUIRED)
# The agent formats no float, long double or 128-bit integer, so fmt leaves their writers out of
# every format call's argument dispatch (20 KiB less text).
set_property(TARGET fmt::fmt-header-only APPEND PROPERTY INTERFACE_COMPILE_DEFINITIONS
             FMT_USE_FLOAT=0 FMT_USE_LONG_DOUBLE=0 FMT_USE_INT128=0)
find_package(nlohmann_json 3 REQUIRED)
pkg_check_modules(PCRE2 REQUIRED IMPORTED_TARGET libpcre2-8)
if(OSTVANE_TESTS)
  find_package(GTest REQUIRED)
  find_package(Threads REQUIRED)
  pkg_check_modules(HTTPLIB REQUIRED IMPORTED_TARGET cpp-httplib)
endif()
if(OSTVANE_BENCH)
  find_package(benchmark REQUIRED)
endif()
