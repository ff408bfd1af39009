# Tests of the application core: the service client end to end against the stand-in service.
if(TARGET simsvc)
  sdk_test(test_core_api
    SOURCES ${CMAKE_CURRENT_LIST_DIR}/test_core_api.cpp
    LIBS phonedesk_core simsvc
    LABELS threads)
endif()
# The local stores: XML settings, ini files, sealing, the account lock, tidying, the database.
if(TARGET simsvc)
  sdk_test(test_core_store
    SOURCES ${CMAKE_CURRENT_LIST_DIR}/test_core_store.cpp
    LIBS phonedesk_core simsvc SQLite::SQLite3
    LABELS threads)
endif()
