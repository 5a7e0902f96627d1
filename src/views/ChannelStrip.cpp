#include "views/ChannelStrip.h"

namespace ks {

ChannelStrip::ChannelStrip(QWidget* parent) : QWidget(parent) { setFixedSize(128, 128); }
void ChannelStrip::setTitle(const QString&) {}
void ChannelStrip::setInputChannel(int) {}
void ChannelStrip::setAlternativeInputText(const QString&) {}
void ChannelStrip::setChannelColor(const QColor&) {}
void ChannelStrip::setImage(const QImage&) {}
void ChannelStrip::setChannelState(uint64_t) {}
void ChannelStrip::setBatteryPower(int) {}
void ChannelStrip::setBatteryMinutes(int) {}
void ChannelStrip::setTimeAdded(bool) {}
void ChannelStrip::setAntennaData(const QString&) {}
void ChannelStrip::setQuality(int) {}
void ChannelStrip::setRecording(int) {}
void ChannelStrip::removeWireless() {}
void ChannelStrip::updateAppearance(const ChannelStripState&) {}
void ChannelStrip::redraw() {}

}  // namespace ks
