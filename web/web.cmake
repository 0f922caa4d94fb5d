# The web page: the program compiled to WebAssembly, with the page's console
# and canvas as its platform, written with the page's own files into site/.

set(site ${CMAKE_BINARY_DIR}/site)

# Whole-program optimisation: the stages' passes run a good deal faster with
# the surface and the console inlined across files.
add_compile_options(-flto)
add_link_options(-flto)
# The browsers the page is for all run WebAssembly's 128-bit vectors, which
# the passes' lanes are written for.
add_compile_options(-msimd128)
add_link_options(-msimd128)

# The platform's own parts, which pick the page's terminal, clock and
# canvas for themselves.
add_subdirectory(${CMAKE_SOURCE_DIR}/platform ${CMAKE_BINARY_DIR}/platform)
add_subdirectory(${CMAKE_SOURCE_DIR}/geometry ${CMAKE_BINARY_DIR}/geometry)
add_subdirectory(${CMAKE_SOURCE_DIR}/render ${CMAKE_BINARY_DIR}/render)
add_subdirectory(${CMAKE_SOURCE_DIR}/flow ${CMAKE_BINARY_DIR}/flow)

# The waits for a key or a line give the browser its event loop back through
# Asyncify; the page sets up the console's streams before the program starts.
set_target_properties(vaporillantrix PROPERTIES
  SUFFIX ".js"
  RUNTIME_OUTPUT_DIRECTORY ${site})
target_link_options(vaporillantrix PRIVATE
  -sASYNCIFY
  -sASYNCIFY_STACK_SIZE=65536
  -sALLOW_MEMORY_GROWTH
  -sENVIRONMENT=web
  -sFILESYSTEM=1
  -sEXIT_RUNTIME=1
  # Each stage stays a function of its own rather than being folded into
  # main: the browser first compiles a function quickly and recompiles it
  # well once it is used a lot, which a running call never benefits from,
  # and main is only called once.
  -sBINARYEN_EXTRA_PASSES=--one-caller-inline-max-function-size=200)

foreach(file index.html page.css page.js)
  configure_file(${CMAKE_SOURCE_DIR}/web/${file} ${site}/${file} COPYONLY)
endforeach()
