// The stream-session library is made of its static core (linked in whole), see CMakeLists.txt.
namespace stream_session {}
