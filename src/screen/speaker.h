// The PC speaker: tones of a frequency and a duration in clock ticks (the PC
// timer tick, 1/18.2 second), grouped into sounds. A terminal speaker rings
// its bell once for each sound; tests record.
#pragma once

#include <vector>

namespace qwk::screen {

inline constexpr double kTicksPerSecond = 18.2;

class Speaker {
 public:
  virtual ~Speaker() = default;
  // The tones that follow make one new sound (one error buzz).
  virtual void StartSound() {}
  virtual void Tone(int frequency_hz, double duration_ticks) = 0;
};

// Sounds nothing: for runs without a terminal.
class SilentSpeaker : public Speaker {
 public:
  void Tone(int, double) override {}
};

// Records tones without sounding them.
class RecordingSpeaker : public Speaker {
 public:
  struct Note {
    int frequency_hz;
    double duration_ticks;
  };
  void StartSound() override { ++sounds; }
  void Tone(int frequency_hz, double duration_ticks) override {
    notes.push_back({frequency_hz, duration_ticks});
  }
  std::vector<Note> notes;
  int sounds = 0;
};

}  // namespace qwk::screen
