# Warnings for our own targets only; third-party headers come in as system includes.
function(duplora_warnings target)
  target_compile_options(${target} PRIVATE -Wall -Wextra -Wpedantic -Wshadow)
  if(DUPLORA_WERROR)
    target_compile_options(${target} PRIVATE -Werror)
  endif()
endfunction()
