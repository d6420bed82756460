# velbrook_msgfmt(<po file> <mo file>): compiles a gettext catalogue at build time into a
# little-endian MO file with its hash table (what msgfmt writes by default).
find_program(MSGFMT_EXECUTABLE msgfmt REQUIRED)

function(velbrook_msgfmt po mo)
  add_custom_command(OUTPUT ${mo}
    COMMAND ${MSGFMT_EXECUTABLE} --check-format --endianness=little -o ${mo} ${po}
    DEPENDS ${po}
    COMMENT "Compiling the catalogue ${po}"
    VERBATIM)
endfunction()
