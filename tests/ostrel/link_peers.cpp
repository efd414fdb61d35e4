// The unit binary links the viewer's core only; the fake engine and the socket plumbing it
// stands on are compiled in here so the link's tests can drive it.
#include "peers/peer_net.cpp"
#include "peers/fake_engine.cpp"
