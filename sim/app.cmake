# Client-API face of the desktop client (sources in src/app_face.cpp; JSON through the API face's jsoncpp).
