# tav_python_test_classes(SCRIPT OUT): the classes of the unittest file SCRIPT
# that hold a test method of their own (a line "    def test_..." below the
# class line), in file order, so base classes and helpers are left out. A
# file with none stops the configure: a suite that lost its classes fails
# loudly instead of running nothing.
#
# Run as a script it prints what it finds:
#   cmake -DSCRIPT=serve_test.py -P python_test_classes.cmake   ->  classes: A B
function(tav_python_test_classes script out)
  file(STRINGS ${script} lines REGEX "^class [A-Za-z_][A-Za-z0-9_]*[(:]|^    def test_")
  set(classes)
  set(current)
  foreach(line IN LISTS lines)
    if(line MATCHES "^class ([A-Za-z_][A-Za-z0-9_]*)")
      set(current ${CMAKE_MATCH_1})
    elseif(current AND line MATCHES "^    def test_")
      list(APPEND classes ${current})
      set(current)
    endif()
  endforeach()
  if(NOT classes)
    message(FATAL_ERROR "${script} holds no unittest class with a test method")
  endif()
  set(${out} ${classes} PARENT_SCOPE)
endfunction()

if(CMAKE_SCRIPT_MODE_FILE AND SCRIPT)
  tav_python_test_classes(${SCRIPT} found)
  string(REPLACE ";" " " found "${found}")
  message("classes: ${found}")
endif()
