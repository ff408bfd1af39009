# HTTP/HTTPS face, test CA and UDP peer of the stand-in service.
find_package(OpenSSL REQUIRED)
pkg_check_modules(SIM_HTTPLIB REQUIRED IMPORTED_TARGET cpp-httplib)
target_link_libraries(simsvc PUBLIC PkgConfig::SIM_HTTPLIB OpenSSL::SSL OpenSSL::Crypto)
