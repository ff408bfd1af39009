# Service-API and statistics faces: JSON through jsoncpp, digests through OpenSSL.
find_package(OpenSSL REQUIRED)
pkg_check_modules(SIM_API_JSONCPP REQUIRED IMPORTED_TARGET jsoncpp)
target_link_libraries(simsvc PUBLIC PkgConfig::SIM_API_JSONCPP OpenSSL::Crypto)
