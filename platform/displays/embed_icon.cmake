# Writes the PNG file IN as the C++ header OUT: the bytes of
# window_icon::png, for the window's icon.
file(READ ${IN} bytes HEX)
string(REGEX REPLACE "([0-9a-f][0-9a-f])" "0x\\1," bytes ${bytes})
string(REGEX REPLACE "(0x..,0x..,0x..,0x..,0x..,0x..,0x..,0x..,0x..,0x..,0x..,0x..,)" "\\1\n    " bytes ${bytes})
file(WRITE ${OUT} "// Made at build time from the program's 48x48 icon.\n#pragma once\n\nnamespace window_icon {\ninline constexpr unsigned char png[] = {\n    ${bytes}\n};\n}  // namespace window_icon\n")
