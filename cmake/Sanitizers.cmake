# The sanitizers' reports need functions, files and lines; the Debug builds made for them keep
# line tables only, which makes objects several times smaller and faster to write and link.
# VELBROOK_SANITIZE_FULL_DEBUG_INFO=ON keeps everything for a debugger.
option(VELBROOK_SANITIZE_FULL_DEBUG_INFO "Full debug information in the sanitizer builds" OFF)
if((VELBROOK_SANITIZE OR VELBROOK_TSAN) AND NOT VELBROOK_SANITIZE_FULL_DEBUG_INFO)
  if(CMAKE_CXX_COMPILER_ID MATCHES "Clang")
    add_compile_options($<$<CONFIG:Debug>:-gline-tables-only>)
  else()
    add_compile_options($<$<CONFIG:Debug>:-g1>)
  endif()
endif()

function(velbrook_sanitize target)
  if(VELBROOK_SANITIZE)
    target_compile_options(${target} PRIVATE -fsanitize=address,undefined -fno-omit-frame-pointer -fno-sanitize-recover=undefined)
    target_link_options(${target} PRIVATE -fsanitize=address,undefined)
  endif()
  if(VELBROOK_TSAN)
    target_compile_options(${target} PRIVATE -fsanitize=thread -fno-omit-frame-pointer)
    target_link_options(${target} PRIVATE -fsanitize=thread)
  endif()
endfunction()

# Fuzzing build: the project's libraries carry libFuzzer's coverage hooks and both sanitizers;
# the harnesses (tests/fuzz) link libFuzzer's driver. Only clang has libFuzzer.
if(VELBROOK_FUZZ AND NOT CMAKE_CXX_COMPILER_ID MATCHES "Clang")
  message(FATAL_ERROR "VELBROOK_FUZZ needs clang (configure with CXX=clang++)")
endif()
function(velbrook_fuzz_instrument target)
  target_compile_options(${target} PRIVATE -fsanitize=fuzzer-no-link,address,undefined
    -fno-sanitize-recover=undefined -fno-omit-frame-pointer -gline-tables-only)
endfunction()
