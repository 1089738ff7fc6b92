// The simulated world around the host ipdecoder: the display on the
// repeater chip's transmitter A (chosen by $BOX_CHIP_DISPLAY), and the wiring
// between the simulated chip and the media stand-in, so that the SoC's HDMI
// output feeds the chip's receiver and the SoC sees what the chip shows it.
// Host build only; start and stop from one thread.
#pragma once
#include <cstdint>
#include <string>
#include <vector>

// The display for a $BOX_CHIP_DISPLAY value: "hdmi" (also unset or empty) a
// 1080p HDMI display with HDCP 2.2, "dvi" a one-block EDID, "bad-edid" a
// block checksum wrong, "none" no display. False for any other value (no
// display then either).
bool box_world_display(const char* pName, bool* pbConnected, std::vector<uint8_t>* pEdid);
// Puts $BOX_CHIP_DISPLAY's display on transmitter A (B has none), takes the
// stand-in's virtual sink from its own plug to the chip's receiver, and
// starts the thread "BoxWorld" that follows both sides: the chip's source has
// 5 V always and a signal while the SoC's HDMI transmitter is started; the
// stand-in's sink is plugged while the receiver's hot plug is asserted, with
// the EDID the SoC sees (invalid while there is none, HDMI when it carries
// the HDMI vendor block); the HDMI picture file is written only while
// transmitter A drives a display. Notices cross outside both models' locks.
void box_world_start();
void box_world_stop();
