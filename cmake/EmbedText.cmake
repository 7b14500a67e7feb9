# cmake -DINPUT=file -DOUTPUT=header -DNAME=constant -P EmbedText.cmake
# Writes the file's bytes as one C++ string constant (a raw string whose
# delimiter the text must not contain).
file(READ ${INPUT} text)
string(FIND "${text}" ")orrery_text\"" clash)
if(NOT clash EQUAL -1)
  message(FATAL_ERROR "${INPUT} contains the raw-string delimiter")
endif()
file(WRITE ${OUTPUT}.tmp "// Generated from ${INPUT}; do not edit.\n#pragma once\n\ninline constexpr const char ${NAME}[] = R\"orrery_text(${text})orrery_text\";\n")
file(RENAME ${OUTPUT}.tmp ${OUTPUT})
