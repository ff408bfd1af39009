# Object-storage face (src/storage_face.cpp): HMAC-SHA1 signatures through the API face's OpenSSL.
