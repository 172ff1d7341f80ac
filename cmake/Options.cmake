# Options whose parts depend on libraries a plain build may lack (GoogleTest,
# Google Benchmark). Left at its default, such a part is skipped with a
# message when its library is missing; asked for on the command line
# (-DBUILD_TESTING=ON), the missing library is an error.

# Defines the option VAR and remembers in VAR_ASKED whether it was given on
# the command line, in this configure or an earlier one.
macro(quorvan_option var doc default)
  if(DEFINED CACHE{${var}})
    get_property(_quorvan_type CACHE ${var} PROPERTY TYPE)
    # -DVAR=value leaves a cache entry without a type until option() gives it
    # one; a typed entry is either a value from an earlier configure or
    # -DVAR:BOOL=value on the first.
    if(_quorvan_type STREQUAL "UNINITIALIZED" OR NOT DEFINED CACHE{${var}_ASKED})
      set(${var}_ASKED ON CACHE INTERNAL "")
    endif()
  else()
    set(${var}_ASKED OFF CACHE INTERNAL "")
  endif()
  option(${var} "${doc}" ${default})
endmacro()

# Called where a part's library is missing: an error when the part was asked
# for, otherwise a note that it is skipped.
function(quorvan_skip_without var library part)
  if(${var}_ASKED)
    message(FATAL_ERROR "${var} is on but ${library} is not installed")
  endif()
  message(STATUS "${library} not found: ${part} skipped (install it, or set -D${var}=OFF)")
endfunction()
