# Compiles the built web pages into a GResource bundle (C source) so that the
# program carries its pages inside the binary and serves them from app://.
file(GLOB_RECURSE files RELATIVE ${PAGES_DIR} ${PAGES_DIR}/*)
list(SORT files)
set(xml "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n<gresources>\n  <gresource prefix=\"/app/mirevan/pages\">\n")
foreach(file IN LISTS files)
  string(REPLACE "&" "&amp;" escaped "${file}")
  string(APPEND xml "    <file>${escaped}</file>\n")
endforeach()
string(APPEND xml "  </gresource>\n</gresources>\n")
set(xml_path ${OUTPUT}.xml)
file(WRITE ${xml_path} "${xml}")
execute_process(
  COMMAND glib-compile-resources --sourcedir=${PAGES_DIR} --generate-source --manual-register --c-name mirevan_pages --target=${OUTPUT} ${xml_path}
  RESULT_VARIABLE result)
if(NOT result EQUAL 0)
  message(FATAL_ERROR "glib-compile-resources failed")
endif()
