// Turns the face-mesh TFLite model into Lumelle's model file layout: the fp16 DEQUANTIZE steps
// are folded into fp16 constants, "SAME" padding becomes explicit pads, the channel PAD's
// paddings become op parameters. Weights stay the fp16 values as stored.
#pragma once

#include <cstdint>
#include <span>
#include <string>

#include "landmarks/model_file.h"

namespace lmktool {

// The model, or throws std::runtime_error naming what the TFLite file holds that cannot be converted.
landmarks::ModelFile ConvertTflite(std::span<const std::uint8_t> tflite);

}  // namespace lmktool
