# WebSocket face (ws:// and wss://) on Boost.Beast/Asio with OpenSSL.
find_package(OpenSSL REQUIRED)
find_package(Boost REQUIRED)
target_link_libraries(simsvc PUBLIC Boost::boost OpenSSL::SSL OpenSSL::Crypto)
