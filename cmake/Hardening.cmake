# Debian's hardening flags for the builds that make the package (OSTVANE_HARDENING): what
# dpkg-buildflags gives with every hardening feature on (fortify, stack protector, relro and
# bindnow, format checks), without its -g and -O, which the build type decides, and position
# independent executables, which CMake asks for itself. The sanitizer and fuzz builds keep
# their own instrumentation and do without.
if(NOT OSTVANE_HARDENING)
  return()
endif()
if(OSTVANE_SANITIZE OR OSTVANE_FUZZ)
  message(FATAL_ERROR "OSTVANE_HARDENING is for the packaged build, not with sanitizers or fuzzing")
endif()
find_program(DPKG_BUILDFLAGS dpkg-buildflags REQUIRED)

function(ostvane_debian_flags out kind)
  execute_process(COMMAND ${CMAKE_COMMAND} -E env DEB_BUILD_MAINT_OPTIONS=hardening=+all
                          ${DPKG_BUILDFLAGS} --get ${kind}
                  WORKING_DIRECTORY ${PROJECT_SOURCE_DIR}
                  OUTPUT_VARIABLE flags OUTPUT_STRIP_TRAILING_WHITESPACE COMMAND_ERROR_IS_FATAL ANY)
  separate_arguments(flags UNIX_COMMAND "${flags}")
  list(FILTER flags EXCLUDE REGEX "^-(g|O.*)$")
  set(${out} ${flags} PARENT_SCOPE)
endfunction()

ostvane_debian_flags(cpp_flags CPPFLAGS)
ostvane_debian_flags(cxx_flags CXXFLAGS)
ostvane_debian_flags(ld_flags LDFLAGS)
target_compile_options(ostvane_settings INTERFACE ${cpp_flags} ${cxx_flags})
target_link_options(ostvane_settings INTERFACE ${ld_flags})

include(CheckPIESupported)
check_pie_supported(LANGUAGES CXX)
set(CMAKE_POSITION_INDEPENDENT_CODE ON)
