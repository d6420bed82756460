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
    -fno-sanitize-recover=undefined -fno-omit-frame-pointer -g)
endfunction()
