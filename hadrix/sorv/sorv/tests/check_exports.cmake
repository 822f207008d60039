# Checks the export table of the built library: every member of SorvServer
# and of its shared-from-this base is exported, nothing else of the library's
# namespace is, and sorv.def names exactly the base's members that
# sorv_server.cpp instantiates.
#
# cmake -DLIBRARY=... -DFORMAT=elf|pe -DOBJECT=<sorv_server object>
#       -DDEF_FILE=... -DNM=... -DOBJDUMP=... -DCXXFILT=... -P check_exports.cmake

cmake_minimum_required(VERSION 3.25)

foreach(var LIBRARY FORMAT OBJECT DEF_FILE NM CXXFILT)
  if(NOT DEFINED ${var})
    message(FATAL_ERROR "check_exports: ${var} is not set")
  endif()
endforeach()

set(failures "")
macro(fail text)
  string(APPEND failures "  ${text}\n")
endmacro()

function(run out)
  execute_process(COMMAND ${ARGN} OUTPUT_VARIABLE text RESULT_VARIABLE rc
                  ERROR_VARIABLE err)
  if(NOT rc EQUAL 0)
    message(FATAL_ERROR "check_exports: '${ARGN}' failed (${rc}): ${err}")
  endif()
  set(${out} "${text}" PARENT_SCOPE)
endfunction()

# Mangled names, one per list item, demangled by c++filt.
function(demangle out names)
  set(file "${CMAKE_CURRENT_BINARY_DIR}/check_exports_names.txt")
  string(REPLACE ";" "\n" text "${names}")
  file(WRITE "${file}" "${text}\n")
  execute_process(COMMAND ${CXXFILT} INPUT_FILE "${file}"
                  OUTPUT_VARIABLE demangled RESULT_VARIABLE rc)
  file(REMOVE "${file}")
  if(NOT rc EQUAL 0)
    message(FATAL_ERROR "check_exports: ${CXXFILT} failed")
  endif()
  string(REGEX REPLACE "\n$" "" demangled "${demangled}")
  # Keep brackets and semicolons of the names out of the list syntax.
  string(REPLACE ";" "<semicolon>" demangled "${demangled}")
  string(REPLACE "[" "<lbracket>" demangled "${demangled}")
  string(REPLACE "]" "<rbracket>" demangled "${demangled}")
  string(REPLACE "\n" ";" demangled "${demangled}")
  set(${out} "${demangled}" PARENT_SCOPE)
endfunction()

# The library's exported names, mangled.
set(exported "")
if(FORMAT STREQUAL "elf")
  run(table ${NM} -D --defined-only "${LIBRARY}")
  string(REPLACE "\n" ";" lines "${table}")
  foreach(line IN LISTS lines)
    if(line MATCHES "^[0-9a-fA-F]* +[A-Za-z] +([^ ]+)$")
      list(APPEND exported "${CMAKE_MATCH_1}")
    endif()
  endforeach()
elseif(FORMAT STREQUAL "pe")
  run(table ${OBJDUMP} -p "${LIBRARY}")
  string(REGEX MATCH "\\[Ordinal/Name Pointer\\] Table\n(.*)" section "${table}")
  string(REGEX REPLACE "\n\n.*" "" section "${CMAKE_MATCH_1}")
  string(REPLACE "\n" ";" lines "${section}")
  foreach(line IN LISTS lines)
    if(line MATCHES "^[ \t]*\\[ *[0-9]+\\] ([^ ]+)$")
      list(APPEND exported "${CMAKE_MATCH_1}")
    endif()
  endforeach()
else()
  message(FATAL_ERROR "check_exports: FORMAT must be elf or pe")
endif()
if(NOT exported)
  message(FATAL_ERROR "check_exports: no exported names found in ${LIBRARY}")
endif()
demangle(exportedNames "${exported}")

# What SorvServer exports, as c++filt spells it.
set(server "varn::hadrix::sorv::SorvServer")
set(base "std::enable_shared_from_this<${server}>")
set(string "std::__cxx11::basic_string<char, std::char_traits<char>, std::allocator<char> >")
set(required
  "${server}::getInstance()"
  "${server}::registerServer()"
  "${server}::unregisterServer()"
  "${server}::initServer()"
  "${server}::connectServer()"
  "${server}::disconnectServer()"
  "${server}::configureWebService() const"
  "${server}::getSettingsServer(${string} const&)"
  "${server}::registerClient(${string} const&)"
  "${server}::sServer"
  "${server}::SorvServer()"
  "${server}::SorvServer(${server} const&)"
  "${server}::~SorvServer()"
  "vtable for ${server}"
  "typeinfo for ${server}"
  "${base}::shared_from_this()"
  "${base}::shared_from_this() const"
  "${base}::weak_from_this()"
  "${base}::weak_from_this() const"
  "${base}::enable_shared_from_this()"
  "${base}::enable_shared_from_this(${base} const&)"
  "${base}::~enable_shared_from_this()"
  "${base}::operator=(${base} const&)")
foreach(name IN LISTS required)
  list(FIND exportedNames "${name}" found)
  if(found EQUAL -1)
    fail("not exported: ${name}")
  endif()
endforeach()

# Nothing else of the library's namespace leaves it.
foreach(name IN LISTS exportedNames)
  string(REPLACE "${server}" "" rest "${name}")
  if(rest MATCHES "varn::hadrix::sorv::" OR name MATCHES "ServerSession")
    fail("exported, but internal: ${name}")
  endif()
endforeach()

# sorv.def against the explicit instantiation: the base's members, mangled.
# Member templates (a name followed by template arguments) are instantiated
# only where they are used, inside the library, and are not exported.
set(basePattern "^_ZNK?St23enable_shared_from_thisIN4varn6hadrix4sorv10SorvServerEE(.*)$")
run(objectTable ${NM} --defined-only "${OBJECT}")
string(REPLACE "\n" ";" lines "${objectTable}")
set(instantiated "")
foreach(line IN LISTS lines)
  # Comdat group names (type n) are no symbols of the code.
  if(line MATCHES "^[0-9a-fA-F]* +[A-MO-Za-mo-z] +([^ ]+)$")
    set(symbol "${CMAKE_MATCH_1}")
    if(symbol MATCHES "${basePattern}")
      set(member "${CMAKE_MATCH_1}")
      if(member MATCHES "^([0-9]+)(.*)$")
        string(SUBSTRING "${CMAKE_MATCH_2}" ${CMAKE_MATCH_1} 1 next)
        if(next STREQUAL "I")
          continue()
        endif()
      endif()
      list(APPEND instantiated "${symbol}")
    endif()
  endif()
endforeach()
list(REMOVE_DUPLICATES instantiated)
list(SORT instantiated)

file(STRINGS "${DEF_FILE}" defLines)
set(listed "")
set(inExports FALSE)
foreach(line IN LISTS defLines)
  string(REGEX REPLACE ";.*" "" line "${line}")
  string(STRIP "${line}" line)
  if(line STREQUAL "EXPORTS")
    set(inExports TRUE)
  elseif(inExports AND line MATCHES "^([^ \t]+)")
    list(APPEND listed "${CMAKE_MATCH_1}")
  endif()
endforeach()
list(SORT listed)

if(NOT instantiated)
  fail("no member of ${base} is instantiated in ${OBJECT}")
endif()
foreach(name IN LISTS instantiated)
  if(NOT name IN_LIST listed)
    fail("instantiated but not in sorv.def: ${name}")
  endif()
endforeach()
foreach(name IN LISTS listed)
  if(NOT name IN_LIST instantiated)
    fail("in sorv.def but not instantiated: ${name}")
  endif()
  if(NOT name IN_LIST exported)
    fail("in sorv.def but not exported: ${name}")
  endif()
endforeach()

if(failures)
  message(FATAL_ERROR "Export check of ${LIBRARY} failed:\n${failures}")
endif()
list(LENGTH exported count)
message(STATUS "${count} exported names checked in ${LIBRARY}")
