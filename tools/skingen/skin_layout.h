#pragma once
// Where the window's controls sit: the generator paints the background around these boxes and
// cuts every button and bar picture from it, so a moved control must be moved here too.
#include <QRect>
#include <QSize>

namespace oak::skingen {

inline constexpr QSize kWindowSize{800, 600};

inline constexpr QRect kFileProgress{166, 334, 495, 23};
inline constexpr QRect kTotalProgress{166, 359, 495, 23};
inline constexpr QRect kCloseBtn{722, 89, 38, 24};
inline constexpr QRect kMinBtn{679, 89, 38, 24};
inline constexpr QRect kWebsiteBtn{273, 216, 54, 64};
inline constexpr QRect kForumBtn{370, 216, 47, 64};
inline constexpr QRect kFbBtn{548, 216, 66, 64};
inline constexpr QRect kCpBtn{458, 216, 61, 64};
inline constexpr QRect kDownloadStatus{461, 380, 200, 15};
inline constexpr QRect kStartBtn{340, 406, 201, 40};
inline constexpr QRect kFullCheckBtn{682, 323, 63, 74};
inline constexpr QRect kLblStatus{242, 322, 419, 15};
inline constexpr QRect kEngBtn{772, 53, 19, 12};
inline constexpr QRect kSecondLangBtn{772, 35, 19, 12};
inline constexpr QRect kSpeedStatus{166, 380, 75, 15};
// Panel1: the news page is shown here, on a board the background paints in the scene's sky.
inline constexpr QRect kNewsPanel{228, 112, 428, 84};
// The colour of the board under the news page; a news page painted in it joins the board.
inline constexpr QRgb kNewsBoardColor = 0xFF120E0Bu;

// The Start button's pictures are strips of this many frames (the layout's FramesCount).
inline constexpr int kStartFrames = 60;

// Pack ids of the language pictures, added to the table base (0 English, 100 Portuguese).
inline constexpr int kBackgroundId = -1;
inline constexpr int kFullCheckDisabledId = 50;
inline constexpr int kFullCheckNormalId = 51;
inline constexpr int kFullCheckOverId = 52;
inline constexpr int kStartDisabledId = 53;
inline constexpr int kStartNormalId = 54;
inline constexpr int kStartOverId = 55;

}  // namespace oak::skingen
