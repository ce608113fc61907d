// Which input pin feeds which output pin. The sockets and pins of the lists are not null.
#pragma once

#include <vector>

#include "corvana/media_socket.h"

namespace kovix::corvana {

struct PinAddress {
    int socket = 0;
    int pin = 0;
    auto operator<=>(const PinAddress&) const = default;  // NOLINT(modernize-use-nullptr): a false alarm
};

struct Connection {
    PinAddress input;
    PinAddress output;
    int position = 0;  ///< Of the output pin among the connected pins of its socket.
};

/// Gives the outputs that want a transport stream's packets of this type, and the inputs that have them, a pin for
/// them.
void addDataPins(const MediaSocketList& inputs, const MediaSocketList& outputs, int packet_type);

/// Numbers the unconnected pins in pairs of the same media type, in the order of the sockets and their pins; where
/// pictures are paired, an input's streams of the programme of its first picture stream go before its others. Returns
/// the pins that it numbered.
std::vector<Ref<MediaPin>> connect_pins_by_media_type(const MediaSocketList& inputs, const MediaSocketList& outputs);

/// For each input pin in order, the first output pin with the same connection number, if there is one.
std::vector<Connection> find_connections(const MediaSocketList& inputs, const MediaSocketList& outputs);

inline MediaPin& pin_at(const MediaSocketList& sockets, PinAddress address) {
    return *sockets.at(address.socket)->pins()->at(address.pin);
}

}  // namespace kovix::corvana
