/*
 * Matches input pins to output pins through connection numbers: two pins with the same positive
 * number belong together, and 0 marks a pin that is yet to be paired. Data pins have to be added
 * before the pairing, which sees only pins that exist by then. The pairing writes its numbers into
 * the pins themselves, and the search for connections later reads them back from there, so it
 * finds pairs numbered here and those numbered beforehand alike.
 */
#include "engine/connections.h"

#include <algorithm>
#include <iterator>
#include <map>
#include <set>

#include "api/media_socket.h"
#include "api/stream_info.h"

namespace kovix::corvana {
namespace {

using PinsByMediaType = std::map<int, std::vector<MediaPin*>>;

// Addresses come out in ascending order of socket, then pin; find_connections relies on this for
// which output counts as the first with a number.
std::vector<PinAddress> all_pins(const MediaSocketList& sockets) {
    std::vector<PinAddress> addresses;
    for (int socket = 0; socket < sockets.count(); ++socket) {
        for (int pin = 0; pin < sockets.at(socket)->pins()->count(); ++pin) addresses.push_back({socket, pin});
    }
    return addresses;
}

/// The programme of the socket's first picture stream that is yet to be paired; 0 where it names none.
int lead_programme(const MediaSocket& socket) {
    for (int index = 0; index < socket.pins()->count(); ++index) {
        const MediaPin& pin = *socket.pins()->at(index);
        if (pin.connection() == 0 && pin.streamInfo() && pin.streamInfo()->mediaType() == MediaType::Video)
            return pin.streamInfo()->programNumber();
    }
    return 0;
}

/// The pins yet to be paired, by media type, sockets in list order and pins in pin order. Where pictures are paired,
/// the pins of an input of several programmes that belong to the programme of its first picture stream go first, so
/// that a picture gets its own programme's sound and not that of a programme before it.
PinsByMediaType collect_pins(const MediaSocketList& sockets, std::set<int>& used_numbers, bool pairs_pictures) {
    PinsByMediaType unconnected;
    for (int socket = 0; socket < sockets.count(); ++socket) {
        const MediaPinList& pins = *sockets.at(socket)->pins();
        PinsByMediaType of_socket;
        for (int index = 0; index < pins.count(); ++index) {
            MediaPin& pin = *pins.at(index);
            // A number counts as used even on a pin without stream info, which itself is never
            // offered for pairing.
            if (pin.connection() > 0) used_numbers.insert(pin.connection());
            if (pin.connection() == 0 && pin.streamInfo()) of_socket[pin.streamInfo()->mediaType()].push_back(&pin);
        }
        const int lead = pairs_pictures ? lead_programme(*sockets.at(socket)) : 0;
        for (auto& [media_type, found] : of_socket) {
            // Sorted within one socket before it joins the others, so one input's programme
            // doesn't reorder another's pins. With sound of programmes 1 and 2 and a first picture
            // of programme 2, the sound of 2 moves ahead. Pins of programme 0 count as belonging,
            // and a lead of 0 leaves the order alone.
            std::stable_partition(found.begin(), found.end(), [lead](const MediaPin* pin) {
                const int programme = pin->streamInfo()->programNumber();
                return lead == 0 || programme == 0 || programme == lead;
            });
            std::ranges::copy(found, std::back_inserter(unconnected[media_type]));
        }
    }
    return unconnected;
}

bool has_pin_of_type(const MediaSocket& socket, int stream_type) {
    for (int index = 0; index < socket.pins()->count(); ++index) {
        const codecs::StreamInfo* info = socket.pins()->at(index)->streamInfo();
        if (info && info->streamType() == stream_type) return true;
    }
    return false;
}

/// Answers whether there is any socket of that container type.
bool addPinOfType(const MediaSocketList& sockets, int container_type, int stream_type) {
    bool found = false;
    for (int index = 0; index < sockets.count(); ++index) {
        MediaSocket& socket = *sockets.at(index);
        if (socket.streamType() != container_type) continue;
        // Set before the checks below, so a socket that is frozen or already has the pin still
        // counts as found, and addDataPins goes on to the inputs.
        found = true;
        if (socket.isFrozen() || has_pin_of_type(socket, stream_type)) continue;
        const Ref<codecs::StreamInfo> info = codecs::create_generic_stream_info();
        info->setStreamType(stream_type);
        add_pin(socket, info.get());
    }
    return found;
}

}  // namespace

void addDataPins(const MediaSocketList& inputs, const MediaSocketList& outputs, int packet_type) {
    if (addPinOfType(outputs, packet_type, packet_type)) addPinOfType(inputs, StreamType::MpegTs, packet_type);
}

std::vector<Ref<MediaPin>> connect_pins_by_media_type(const MediaSocketList& inputs, const MediaSocketList& outputs) {
    std::vector<Ref<MediaPin>> numbered;
    std::set<int> used_numbers;
    // Outputs are collected first, as their unpaired picture pins decide how the inputs are
    // ordered. Both calls must precede the numbering, so that used_numbers holds the numbers of
    // both sides.
    PinsByMediaType output_pins = collect_pins(outputs, used_numbers, false);
    const PinsByMediaType input_pins = collect_pins(inputs, used_numbers, output_pins.contains(MediaType::Video));

    // Runs on across media types, so no two pairs share a number: with 1 and 3 used, the first
    // pairs get 2 and 4.
    int number = 0;
    for (const auto& [media_type, sources] : input_pins) {
        const std::vector<MediaPin*>& targets = output_pins[media_type];
        // Surplus pins on the longer side keep 0; a type that the outputs lack yields an empty
        // list and no pair.
        for (size_t index = 0; index < std::min(sources.size(), targets.size()); ++index) {
            do {
                ++number;
            } while (used_numbers.contains(number));
            sources[index]->setConnection(number);
            targets[index]->setConnection(number);
            numbered.emplace_back(sources[index]);
            numbered.emplace_back(targets[index]);
        }
    }
    return numbered;
}

std::vector<Connection> find_connections(const MediaSocketList& inputs, const MediaSocketList& outputs) {
    std::map<int, PinAddress> output_by_number;
    for (const PinAddress address : all_pins(outputs)) {
        // emplace keeps the earliest output where several share a number. Unpaired pins enter
        // under 0, which the check for numbers below 1 keeps from matching.
        output_by_number.emplace(pin_at(outputs, address).connection(), address);
    }

    std::vector<Connection> connections;
    std::set<PinAddress> fed_pins;
    for (const PinAddress address : all_pins(inputs)) {
        const int number = pin_at(inputs, address).connection();
        if (number < 1 || !output_by_number.contains(number)) continue;
        connections.push_back({address, output_by_number[number]});
        // A set, so an output pin that several inputs name counts once in the positions.
        fed_pins.insert(output_by_number[number]);
    }

    // Needs a pass of its own, since a later input may feed an earlier pin of the same socket and
    // shift the positions. Where pins 2 and 3 of a socket are fed, pin 3 has position 1.
    for (Connection& connection : connections) {
        const auto first_of_socket = fed_pins.lower_bound({connection.output.socket, 0});
        connection.position = static_cast<int>(std::distance(first_of_socket, fed_pins.find(connection.output)));
    }
    return connections;
}

}  // namespace kovix::corvana
