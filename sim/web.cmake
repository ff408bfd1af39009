# Web pages face of the stand-in service (sources in src/web_face.cpp; cpp-httplib only).
