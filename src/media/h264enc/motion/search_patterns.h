// The pieces of the shared motion search that the whole-sample and the quarter-sample searches use.
#pragma once

#include "media/h264enc/motion/search_settings.h"
#include "media/video/motion/descent.h"
#include "media/video/motion/search_window.h"

namespace kvx::h264::enc {

using motion::CheapestPoint;
using motion::descend;
using motion::descend_from;
using motion::DescentPattern;
using motion::kDiamondDescent;
using motion::kSmallDiamond;
using motion::kSquare;
using motion::kSquareDescent;
using motion::Pattern;
using motion::SearchWindow;

}  // namespace kvx::h264::enc
