function(velbrook_warnings target)
  # (Two of them speak of C++ only: the generated protocol code in C goes without them.)
  target_compile_options(${target} PRIVATE -Wall -Wextra -Wpedantic -Wshadow $<$<COMPILE_LANGUAGE:CXX>:-Wnon-virtual-dtor>
    -Wcast-align -Wunused $<$<COMPILE_LANGUAGE:CXX>:-Woverloaded-virtual> -Wformat=2 -Wimplicit-fallthrough)
endfunction()
