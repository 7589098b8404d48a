# Delay-loaded Windows DLLs for the Windows tree: the DLL is loaded at the
# first call into it instead of before the program's entry, so a DLL that the
# first frame does not use (the accessibility's, the network's) costs the
# start nothing. Under Wine each DLL loaded at the start costs milliseconds.
#
# duplora_delay_import(NAME) makes the imported library duplora::delay_NAME
# from MinGW-w64's import library libNAME.a: every function it imports, as a
# delay-import library made by dlltool (the loader helper, __delayLoadHelper2,
# is in MinGW-w64's runtime). Link it in place of NAME.
find_program(DUPLORA_DLLTOOL ${DUPLORA_MINGW_PREFIX}-dlltool REQUIRED)
find_program(DUPLORA_NM ${DUPLORA_MINGW_PREFIX}-nm REQUIRED)

function(duplora_delay_import name)
  if(TARGET duplora::delay_${name})
    return()
  endif()
  find_library(duplora_import_${name} NAMES lib${name}.a REQUIRED)
  set(import ${duplora_import_${name}})
  execute_process(COMMAND ${DUPLORA_DLLTOOL} --identify ${import} OUTPUT_VARIABLE dll
                  OUTPUT_STRIP_TRAILING_WHITESPACE COMMAND_ERROR_IS_FATAL ANY)
  execute_process(COMMAND ${DUPLORA_NM} -g --defined-only ${import} OUTPUT_VARIABLE symbols
                  ERROR_QUIET COMMAND_ERROR_IS_FATAL ANY)
  string(REGEX MATCHALL "__imp_[A-Za-z0-9_]+" imported "${symbols}")
  list(REMOVE_DUPLICATES imported)
  list(TRANSFORM imported REPLACE "^__imp_" "  ")
  list(JOIN imported "\n" exports)
  set(folder ${CMAKE_BINARY_DIR}/delay-imports)
  file(MAKE_DIRECTORY ${folder})
  file(WRITE ${folder}/${name}.def "LIBRARY \"${dll}\"\nEXPORTS\n${exports}\n")
  execute_process(COMMAND ${DUPLORA_DLLTOOL} --input-def ${folder}/${name}.def --dllname ${dll}
                          --output-delaylib ${folder}/lib${name}_delay.a
                  COMMAND_ERROR_IS_FATAL ANY)
  add_library(duplora::delay_${name} STATIC IMPORTED GLOBAL)
  set_target_properties(duplora::delay_${name} PROPERTIES IMPORTED_LOCATION ${folder}/lib${name}_delay.a)
endfunction()
