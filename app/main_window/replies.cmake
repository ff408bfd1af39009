# The main window's reply steps, macro command thread and preview start/stop workers.
target_sources(phonedesk_main_window PRIVATE
  ${CMAKE_CURRENT_LIST_DIR}/src/macro_task.cpp
  ${CMAKE_CURRENT_LIST_DIR}/src/main_form_batch.cpp
  ${CMAKE_CURRENT_LIST_DIR}/src/main_form_notices.cpp
  ${CMAKE_CURRENT_LIST_DIR}/src/main_form_shop.cpp
  ${CMAKE_CURRENT_LIST_DIR}/src/preview_jobs.cpp
  ${CMAKE_CURRENT_LIST_DIR}/src/reply_readers.cpp)
