# cmake -DKEY_FILE=<minisign public-key file> -DOUTPUT=<file> -P updater_key.cmake
# Writes the key file's base64 text as a C string literal; the output changes only with the key.
execute_process(COMMAND base64 -w0 ${KEY_FILE} OUTPUT_VARIABLE key
                OUTPUT_STRIP_TRAILING_WHITESPACE RESULT_VARIABLE status)
if(NOT status EQUAL 0)
  message(FATAL_ERROR "cannot read the updater key ${KEY_FILE}")
endif()
file(CONFIGURE OUTPUT ${OUTPUT} CONTENT "\"${key}\"\n")
