// The camera reached by its ID, as the engine's end-to-end tests of the play road meet it: the fake
// camera, the three rendezvous servers that know it (127.0.0.11-13), and the settings that send
// the engine's lookups to them.
#pragma once

#include <gtest/gtest.h>

#include <memory>

#include "base/config.h"
#include "fake_camera.h"
#include "fake_rendezvous.h"

namespace camera_by_id {

using Servers = std::unique_ptr<peer::FakeRendezvous>[3];

// Starts the camera and its servers; a fatal failure when one cannot bind.
inline void StartCameraAndServers(const peer::CameraKnobs &knobs, std::unique_ptr<peer::FakeCamera> &camera,
                                  Servers &servers) {
  camera = std::make_unique<peer::FakeCamera>(knobs);
  ASSERT_TRUE(camera->start());
  const auto rows = peer::ThreeServers(camera->registration(), 1, 5);
  for (int i = 0; i < 3; ++i) {
    servers[i] = std::make_unique<peer::FakeRendezvous>(rows[i]);
    ASSERT_TRUE(servers[i]->start());
  }
}

inline void StopCameraAndServers(std::unique_ptr<peer::FakeCamera> &camera, Servers &servers) {
  for (auto &s : servers)
    if (s) s->stop();
  if (camera) camera->stop();
}

// The engine's settings with the three servers as its rendezvous servers.
inline Settings RendezvousSettings() {
  Settings s;
  s.set("rendezvous_1_ip", "127.0.0.11");
  s.set("rendezvous_2_ip", "127.0.0.12");
  s.set("rendezvous_3_ip", "127.0.0.13");
  return s;
}

}  // namespace camera_by_id
