# Warnings, sanitizers and library assertions that every library, test and benchmark links.
add_library(ostvane_settings INTERFACE)
target_compile_options(ostvane_settings INTERFACE
  -Wall -Wextra -Wpedantic -Wshadow -Wnon-virtual-dtor -Wcast-qual -Wformat=2
  -Wimplicit-fallthrough -Wmissing-declarations
  # Options structs are filled with designated initializers that name only what differs.
  -Wno-missing-field-initializers)
# The fuzz targets build with clang, which lacks these.
if(CMAKE_CXX_COMPILER_ID STREQUAL "GNU")
  target_compile_options(ostvane_settings INTERFACE -Wduplicated-cond -Wlogical-op -Wuseless-cast)
endif()
if(OSTVANE_WERROR)
  target_compile_options(ostvane_settings INTERFACE -Werror)
endif()
target_compile_definitions(ostvane_settings INTERFACE $<$<CONFIG:Debug>:_GLIBCXX_ASSERTIONS>)
if(OSTVANE_SANITIZE)
  target_compile_options(ostvane_settings INTERFACE -fsanitize=address,undefined -fno-omit-frame-pointer
                         -fno-sanitize-recover=undefined)
  target_link_options(ostvane_settings INTERFACE -fsanitize=address,undefined)
endif()
if(OSTVANE_FUZZ)
  # Coverage for the fuzzer in every library; the fuzz targets themselves link -fsanitize=fuzzer.
  target_compile_options(ostvane_settings INTERFACE -fsanitize=fuzzer-no-link,address,undefined
                         -fno-omit-frame-pointer -fno-sanitize-recover=undefined)
  target_compile_definitions(ostvane_settings INTERFACE _GLIBCXX_ASSERTIONS)
  target_link_options(ostvane_settings INTERFACE -fsanitize=address,undefined)
endif()
# The Release build (the package, bench/) keeps only the code it reaches and optimises across
# files: less of the agent's own text stays resident between check-ins. The test, dev and fuzz
# builds keep their per-file objects.
if(NOT OSTVANE_SANITIZE AND NOT OSTVANE_FUZZ)
  set(CMAKE_INTERPROCEDURAL_OPTIMIZATION_RELEASE ON)
  # -O2 rather than CMake's -O3, whose unrolled and vectorised copies make the text larger.
  target_compile_options(ostvane_settings INTERFACE $<$<CONFIG:Release>:-O2 -ffunction-sections -fdata-sections>)
  target_link_options(ostvane_settings INTERFACE $<$<CONFIG:Release>:-O2 LINKER:--gc-sections>)
endif()
