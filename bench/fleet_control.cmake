if(TARGET fleet_control AND TARGET simsvc)
  sdk_bench(bench_fleet_control SOURCES ${CMAKE_CURRENT_SOURCE_DIR}/bench_fleet_control.cpp
            LIBS fleet_control simsvc)
endif()
