/*
 * Walks the elements of a block, has each channel element parse itself, and then turns the parsed
 * elements into samples. The lists of the current block hold plain pointers to elements that
 * known_elements_ owns and keeps between blocks, so that a key that comes back finds its histories
 * again. reconstruct() works on those lists, and so needs a successful parse() before it.
 */
#include "media/audio/aac/decoder/raw_data_block.h"

#include <algorithm>

#include "media/audio/aac/decoder/ancillary_elements.h"

namespace kvx::aac {
namespace {

constexpr size_t kMaxCouplingElements = 2;

/// Damaged blocks invent elements. Beyond this many, those that the current block hasn't named are forgotten.
constexpr size_t kMaxKnownElements = 2 * (kMaxOutputChannels + kMaxCouplingElements);

template <typename Elements>
ChannelElement* find_element(const Elements& elements, ElementKey key) {
    // Serves lists of plain and of owning pointers alike, since std::to_address turns either into
    // a plain pointer.
    const auto found = std::ranges::find_if(elements, [key](const auto& element) { return element->key() == key; });
    return found == elements.end() ? nullptr : std::to_address(*found);
}

}  // namespace

bool RawDataBlockDecoder::parse(BitReader& bits) {
    output_elements_.clear();
    coupling_elements_.clear();
    last_element_ = nullptr;
    output_channels_ = 0;
    program_.reset();
    regions_.clear();
    // A BSAC frame has no element ids to loop over: its one element follows from the configured
    // channel count.
    if (format_.object_type == AudioObjectType::kBsac) return bsac_decode_frame(bits);

    // The overrun check behind each element ends the loop on data that runs out without a kEnd.
    for (ElementId id; (id = static_cast<ElementId>(bits.read(kElementIdBits))) != ElementId::kEnd;)
        if (!parse_element(id, bits) || bits.overrun()) return false;
    bits.align();
    return !bits.overrun();
}

bool RawDataBlockDecoder::parse_element(ElementId id, BitReader& bits) {
    const size_t start = bits.position();
    switch (id) {
        case ElementId::kFill: return parse_fill_element(bits);
        case ElementId::kDataStream: aac_parse_data_stream_element(bits); break;
        case ElementId::kProgramConfig: program_ = aac_read_program_config(bits); break;
        default: return parse_channel_element(id, bits);
    }
    // Only data stream and program config elements get here. Channel elements are handed regions_
    // to add to, and fill elements add nothing.
    regions_.add_whole_element(start, bits.position());
    return true;
}

bool RawDataBlockDecoder::parse_channel_element(ElementId id, BitReader& bits) {
    if (id == ElementId::kCoupling) {
        if (coupling_elements_.size() == kMaxCouplingElements) return false;
    } else {
        // Counted before the element is looked up, so a single behind five pairs fails at 11
        // channels without being created. Coupling elements have no output channels and are
        // limited by number instead.
        output_channels_ += channels_of(id);
        if (output_channels_ > kMaxOutputChannels) return false;
    }

    auto& elements = id == ElementId::kCoupling ? coupling_elements_ : output_elements_;
    // The tag is only peeked, so that the element's own parse() still starts at it. Where a block
    // repeats an id and tag, the loop below raises the repetition until the key is free, which
    // gives the duplicate histories of its own.
    ElementKey key{id, static_cast<int>(bits.peek(kElementTagBits))};
    while (find_element(elements, key)) ++key.repetition;
    elements.push_back(&element_for(key));
    last_element_ = elements.back();
    return elements.back()->parse(bits, format_, regions_);
}

bool RawDataBlockDecoder::parse_fill_element(BitReader& bits) {
    std::optional<sbr::Payload> sbr_payload;
    if (!aac_parse_fill_element(bits, sbr_payload)) return false;
    // A payload belongs to the channel element just before it. One that comes before the first
    // such element, or behind an LFE, is read but dropped.
    if (sbr_payload && last_element_ && last_element_->key().id != ElementId::kLfe)
        last_element_->set_sbr_payload(*sbr_payload);
    return true;
}

bool RawDataBlockDecoder::bsac_decode_frame(BitReader& bits) {
    const ElementKey key{format_.bsac.channels == 2 ? ElementId::kPair : ElementId::kSingle, 0};
    output_channels_ = channels_of(key.id);
    output_elements_.push_back(&element_for(key));
    return output_elements_.back()->parse_bsac(bits, format_) && !bits.overrun();
}

bool RawDataBlockDecoder::in_block(const ChannelElement& element) const {
    return find_element(output_elements_, element.key()) || find_element(coupling_elements_, element.key());
}

ChannelElement& RawDataBlockDecoder::element_for(ElementKey key) {
    if (ChannelElement* known = find_element(known_elements_, key)) return *known;
    // The limit is 2 * (10 + 2) = 24. Elements of the current block must stay, as its lists point
    // to them; their addresses hold when the vector moves its unique_ptrs.
    if (known_elements_.size() == kMaxKnownElements)
        std::erase_if(known_elements_, [this](const auto& element) { return !in_block(*element); });
    return *known_elements_.emplace_back(std::make_unique<ChannelElement>(key));
}

void RawDataBlockDecoder::apply_coupling(CouplingPoint point) {
    for (const ChannelElement* source : coupling_elements_) {
        const CouplingTargets& coupling = source->coupling();
        if (coupling.point != point) continue;
        for (const CouplingTargets::Target& target : coupling.targets) {
            // A target that the block lacks is skipped. The key gives no repetition, so among
            // duplicates the first is meant.
            if (ChannelElement* element = find_element(output_elements_, {target.id, target.tag}))
                aac_apply_coupling(source->channels()[0], point, coupling.gain_lists[target.gain_list],
                                   element->channels()[target.channel]);
        }
    }
}

void RawDataBlockDecoder::reconstruct() {
    for (ChannelElement* element : output_elements_) element->decode_spectra(format_, noise_);
    // Coupling sources are finished first, TNS included, because the coupling steps below read
    // them. Only a source that couples after the filter bank needs samples of its own.
    for (ChannelElement* element : coupling_elements_) {
        element->decode_spectra(format_, noise_);
        Channel& channel = element->channels()[0];
        channel.stream.tns.apply_synthesis(channel.spectrum);
        if (element->coupling().point == CouplingPoint::kAfterFilterBank) channel.synthesize();
    }

    // The three coupling steps are tied to their places: this one changes spectra that TNS has yet
    // to filter, the next those about to be synthesised, and the last the finished samples.
    apply_coupling(CouplingPoint::kBeforeTns);
    for (ChannelElement* element : output_elements_)
        for (Channel& channel : element->channels()) channel.stream.tns.apply_synthesis(channel.spectrum);
    apply_coupling(CouplingPoint::kAfterTns);
    for (ChannelElement* element : output_elements_)
        for (Channel& channel : element->channels()) channel.synthesize();
    apply_coupling(CouplingPoint::kAfterFilterBank);
}

void RawDataBlockDecoder::reset() {
    // The lists point into known_elements_, so they are emptied with it.
    output_elements_.clear();
    coupling_elements_.clear();
    known_elements_.clear();
}

}  // namespace kvx::aac
