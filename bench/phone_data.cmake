# phone_data: time to the first frame (warm and cold session cache, both transports), memory per
# watched phone and 32 phones at once, against the in-process sim.
if(TARGET phone_data AND TARGET simsvc)
  # phone_data_sim_support is made at the end of configuration (sdk/phone_data/CMakeLists.txt).
  sdk_bench(bench_phone_data SOURCES ${CMAKE_CURRENT_SOURCE_DIR}/bench_phone_data.cpp
            LIBS phone_data phone_data_sim_support)
endif()
