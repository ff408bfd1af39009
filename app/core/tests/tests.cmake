# Tests of the application core: the service client end to end against the stand-in service.
if(TARGET simsvc)
  find_package(ZLIB REQUIRED)
  sdk_test(test_core_api
    SOURCES ${CMAKE_CURRENT_LIST_DIR}/test_core_api.cpp
    LIBS phonedesk_core simsvc ZLIB::ZLIB
    LABELS threads)
endif()
# The local stores: XML settings, ini files, sealing, the account lock, tidying, the database.
if(TARGET simsvc)
  sdk_test(test_core_store
    SOURCES ${CMAKE_CURRENT_LIST_DIR}/test_core_store.cpp
    LIBS phonedesk_core simsvc SQLite::SQLite3 PkgConfig::CORE_TINYXML
    LABELS threads)
endif()
# The program itself on an X server against the stand-in service (GTK: AddressSanitizer only).
if(TARGET simsvc)
  sdk_test(test_phonedesk_start
    SOURCES ${CMAKE_CURRENT_LIST_DIR}/test_phonedesk_start.cpp
    LIBS simsvc
    LABELS media
    TIMEOUT 300)
  if(TARGET test_phonedesk_start)
    target_compile_definitions(test_phonedesk_start PRIVATE PHONEDESK_PATH="$<TARGET_FILE:phonedesk>")
    # The program is run as the main job's walk runs it (X server, service, output).
    pkg_check_modules(CORE_START_CAIRO REQUIRED IMPORTED_TARGET cairo)
    target_link_libraries(test_phonedesk_start PRIVATE PkgConfig::CORE_START_CAIRO)
    target_include_directories(test_phonedesk_start PRIVATE ${CMAKE_SOURCE_DIR}/app/program/walk)
    add_dependencies(test_phonedesk_start phonedesk)
  endif()
endif()
# Pure helpers and the event hub.
pkg_check_modules(CORE_TEST_MINIZIP REQUIRED IMPORTED_TARGET minizip)
sdk_test(test_core_utils SOURCES ${CMAKE_CURRENT_LIST_DIR}/test_core_utils.cpp LIBS phonedesk_core PkgConfig::CORE_LUAJIT PkgConfig::CORE_PIXBUF PkgConfig::CORE_TEST_MINIZIP
         LABELS threads)
find_package(ZLIB REQUIRED)
target_link_libraries(test_core_utils PRIVATE ZLIB::ZLIB)
# Child processes, badging text, key table, QR pictures, remaining-time and date texts, the opener
# (reaped on a thread of its own).
sdk_test(test_core_process SOURCES ${CMAKE_CURRENT_LIST_DIR}/test_core_process.cpp
         LIBS phonedesk_core PkgConfig::CORE_QRENCODE LABELS threads)
# The global data store and its records; readers and writers on several threads.
sdk_test(test_core_data SOURCES ${CMAKE_CURRENT_LIST_DIR}/test_core_data.cpp
         LIBS phonedesk_core PkgConfig::CORE_LUAJIT LABELS threads)
# Numbers read from replies, files and scripts: kinds and ranges, never the JSON library's error.
sdk_test(test_json_fields SOURCES ${CMAKE_CURRENT_LIST_DIR}/test_json_fields.cpp LIBS PkgConfig::CORE_JSONCPP)
if(TARGET test_json_fields)
  target_include_directories(test_json_fields PRIVATE ${CMAKE_CURRENT_LIST_DIR}/../include)
endif()
# No code of the program calls the JSON library's converting accessors; the second test plants one
# in a small tree and the check must refuse it.
add_test(NAME JsonAccessors.OnlyInJsonFields
         COMMAND ${CMAKE_COMMAND} -DROOT=${CMAKE_SOURCE_DIR} -P ${CMAKE_SOURCE_DIR}/cmake/check_json_accessors.cmake)
add_test(NAME JsonAccessors.PlantedCallRefused
         COMMAND ${CMAKE_COMMAND} -DROOT=${CMAKE_SOURCE_DIR}/cmake/json_accessor_fixture
                 -P ${CMAKE_SOURCE_DIR}/cmake/check_json_accessors.cmake)
set_tests_properties(JsonAccessors.OnlyInJsonFields JsonAccessors.PlantedCallRefused PROPERTIES LABELS unit)
set_tests_properties(JsonAccessors.PlantedCallRefused PROPERTIES
                     PASS_REGULAR_EXPRESSION "platform/x/reader.cpp: int Port.*1 call")
# Amounts in fen: reading the service's yuan, the two-decimal texts, the pre-sale totals.
sdk_test(test_core_money SOURCES ${CMAKE_CURRENT_LIST_DIR}/test_core_money.cpp LIBS phonedesk_core)
# Ending the UI from a window, on the kit's headless backend.
pkg_check_modules(CORE_GLIB REQUIRED IMPORTED_TARGET glib-2.0)
sdk_test(test_core_exit SOURCES ${CMAKE_CURRENT_LIST_DIR}/test_core_exit.cpp
         LIBS phonedesk_core PkgConfig::CORE_GLIB LABELS threads)
if(TARGET test_core_exit)
  target_include_directories(test_core_exit PRIVATE ${CMAKE_SOURCE_DIR}/platform/ui/tests)
  target_compile_definitions(test_core_exit PRIVATE UI_TEST_RES="${CMAKE_SOURCE_DIR}/res/"
                             UI_TEST_DATA="${CMAKE_SOURCE_DIR}/platform/ui/tests/data/")
endif()
# The script engine on real LuaJIT (one thread interrupts another's chunk).
sdk_test(test_lua_engine SOURCES ${CMAKE_CURRENT_LIST_DIR}/test_lua_engine.cpp
         LIBS phonedesk_core PkgConfig::CORE_LUAJIT LABELS threads)
# The synchronised-control manager over fleet_control's recording bridges (worker, back-off on a
# test clock, teardown while events arrive).
sdk_test(test_fleet_control_manager SOURCES ${CMAKE_CURRENT_LIST_DIR}/test_fleet_control_manager.cpp
         LIBS phonedesk_core LABELS threads)
if(TARGET test_fleet_control_manager)
  target_include_directories(test_fleet_control_manager PRIVATE ${CMAKE_SOURCE_DIR}/sdk/fleet_control/tests)
endif()
