# The machine's own cost of one short message answered on loopback, plain and over TLS: the floor
# under the paused sessions' figure.
find_package(OpenSSL REQUIRED)
sdk_bench(bench_loopback_floor SOURCES ${CMAKE_CURRENT_SOURCE_DIR}/bench_loopback_floor.cpp
          LIBS OpenSSL::SSL OpenSSL::Crypto)
