# Fails when a MinGW-w64 object library uses __uuidof on an interface whose
# IID nobody declared (__CRT_UUID_DECL): the compiler accepts it and leaves
# an undefined __mingw_uuidof<Interface>() that only the final link would
# report. cmake -DNM=<nm> -DLIBRARY=<library> -P check_mingw_uuids.cmake
execute_process(COMMAND ${NM} -C ${LIBRARY} OUTPUT_VARIABLE symbols COMMAND_ERROR_IS_FATAL ANY)
string(REGEX MATCHALL "[ \t]U [^\n]*__mingw_uuidof<[^\n]*" missing "${symbols}")
if(missing)
  list(JOIN missing "\n" missing)
  message(FATAL_ERROR "${LIBRARY}: __uuidof of interfaces without a __CRT_UUID_DECL:\n${missing}")
endif()
