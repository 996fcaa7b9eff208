// The makeup template reader.
//
// A template is a description file (its path without extension, plus ".ini") beside scrambled
// image files (engine/template_image.h). The description is read line by line; only three kinds
// of line count, by their first bytes, and whatever stands between the prefix and the first
// "(", double quote or "#" (an "=" for instance) is not looked at:
//   KeyPoint   the key points in template pixels, one per "(", each "(x,y)"
//   GrayList   the image files, each name between double quotes, relative to the description's
//              folder: one to four 8-bit masks of one size, or one 24-bit colour picture
//   ColorList  recommended colours, each "#" and six hex digits, red first (at most four)
// Lines end at "\n" (a "\r" stays in the line); bytes beyond kMaxTemplateLine in one line are
// ignored. A later KeyPoint or GrayList line replaces what an earlier one loaded.
#pragma once

#include "makeup/afm.h"
#include "platform/mtypes.h"

#include <cstdio>
#include <string>

// Result codes of the reader.
inline constexpr MRESULT kModelOk = 0;
inline constexpr MRESULT kModelNoKeyPoint = 3001;     // a KeyPoint line without any point
inline constexpr MRESULT kModelNoImage = 3002;        // a GrayList line from which no image was taken
inline constexpr MRESULT kModelImageMismatch = 3003;  // after an 8-bit image: one not 8-bit or of another size
inline constexpr MRESULT kModelImageUnreadable = -1;  // after an 8-bit image: one that cannot be loaded
inline constexpr MRESULT kModelNoMemory = -201;

inline constexpr std::size_t kMaxTemplateLine = 4096;

// Reads the template at `path` (without extension; ".ini" is added). Clears `model` and
// `colors` first when given. With a model, KeyPoint and GrayList lines fill it (key points and
// images from MMemAlloc(mem, ...)); with colours, the ColorList line fills them. The first
// failing line ends the reading and its code is returned; what was loaded before stays with the
// model, which ReleaseModel frees. A missing description is no error: 0 with nothing loaded.
MRESULT LoadModelFromFile(MHandle mem, const char* path, AFM_MODEL* model, COLOR_ARRAY* colors);

// Frees the model's image block and key points with MMemFree(mem, ...) and clears the record.
void ReleaseModel(MHandle mem, AFM_MODEL* model);

// The key points of a KeyPoint line's text: one per "(", read as "(%d,%d)"; a point that does not
// parse is (0, 0). Replaces (frees) any points `out` held. 0; 3001 for no "("; -201.
MRESULT _LoadKeyPts(MHandle mem, const char* text, AFM_POINTS* out);

// Loads the images named in a GrayList line's text, each path being `folder` + name, into
// `image` (replacing, freeing, what it held). Gray masks are merged into one block, plane i at
// plane 0 + i x height x pitch, format 0x10 + count; a colour picture is the whole list, format
// 0x33. Names after the fourth mask, or after a colour picture, are ignored. Returns 0, 3002,
// 3003, -1 or -201 as above; on 3003 and -1 the masks taken before stay in the block.
MRESULT _LoadGraySeries(MHandle mem, const char* text, const char* folder, AFM_OFFSCREEN* image);

// The colours of a ColorList line's text: for each "#" followed by six hex digits the colour
// red | green << 8 | blue << 16, at most four; a "#" without six hex digits is skipped. 0.
MRESULT _LoadBGRSeries(const char* text, COLOR_ARRAY* out);

// Reads one line (without its "\n") into `line`, keeping at most kMaxTemplateLine bytes of it.
// False at the end of the file with nothing read.
bool _ReadLine(std::FILE* file, std::string& line);
