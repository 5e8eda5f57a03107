#pragma once
// Keys and signatures made once by the minisign program (Debian 12's minisign 0.11) over
// kVectorManifest, so that the parsers and the verification are checked against minisign's own
// output on every system, Windows included, where the program cannot be run by the tests:
//
//   minisign -G -W -p operator.pub -s operator.key       (and the same for "other")
//   minisign -S -s operator.key -m files.xml [-l] [-t <trusted comment>]
//
// The files are kept as minisign wrote them, tabs in the trusted comments included.

namespace oak::test {

inline constexpr char kVectorManifest[] =
    "<files><header timestamp=\"1F\"/><file path=\"a\" hash=\"x\"/></files>";

// The operator's public key file (.pub).
inline constexpr char kOperatorPublicKeyFile[] =
    "untrusted comment: minisign public key 682BA893ED1A617\n"
    "RWQXptE+ibqCBunONibqreaSSYDdLKB3ADYiTd3POeE4mMTt0jhUBDrM\n";

// The operator's secret key file, unencrypted (-W).
inline constexpr char kOperatorSecretKeyFile[] =
    "untrusted comment: minisign encrypted secret key\n"
    "RWQAAEIyAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAF6bRPom6ggZ7Nnz0OWd71k"
    "crO/"
    "0nJJYyfRzuFhXgSsgdZaS+bHKwd+"
    "nONibqreaSSYDdLKB3ADYiTd3POeE4mMTt0jhUBDrMAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAA=\n";

// Another operator's public key file.
inline constexpr char kOtherPublicKeyFile[] =
    "untrusted comment: minisign public key 76F4FCC21988D69B\n"
    "RWSb1ogZwvz0doVnjRkvpKN+AqRODobuRmcObOKn3xNNl5PzTmgCWQli\n";

// minisign's default: the prehashed algorithm "ED" and its own trusted comment.
inline constexpr char kDefaultSignature[] =
    "untrusted comment: signature from minisign secret key\n"
    "RUQXptE+ibqCBrtfbkqHrRyrRhqE7BOMK8fWHa6WLguw3bYB0DZoVEvuTm8A9Sd+"
    "zF4gs9YqRHlEuIB7rXn1P7A9BXTKhJIVrA4=\n"
    "trusted comment: timestamp:1797340019\tfile:files.xml\thashed\n"
    "ShrjILvBv1ymjhkhXT04pcnbPPFgBQELdBiOkeMfBpbaVIL+gFzZIkBSfS3RpAQokWa23HCkI12SGl6/+gCKDw==\n";

// The legacy algorithm "Ed" (-l), which signs the file itself.
inline constexpr char kLegacySignature[] =
    "untrusted comment: signature from minisign secret key\n"
    "RWQXptE+ibqCBvibxvdtUVWdoXW+Ar5RFtogSu9mSQtt7TRhU+P7/"
    "zKUnZN2BgGmk8qmwLvh3Aihp2BWU40Zkn7H7zBtEe6v4gc=\n"
    "trusted comment: timestamp:1797340019\tfile:files.xml\n"
    "ujxWmCLLslXBOHGULcdKcfiMFI+QIiB9r562oGTfwcDhtqvrymGDKgnQ9G1GXVgk8oLW4yL2Cu4Oq39wDfIuCw==\n";

// Trusted comment "timestamp:100\tfile:files.xml\thashed".
inline constexpr char kSignatureAt100[] =
    "untrusted comment: signature from minisign secret key\n"
    "RUQXptE+ibqCBrtfbkqHrRyrRhqE7BOMK8fWHa6WLguw3bYB0DZoVEvuTm8A9Sd+"
    "zF4gs9YqRHlEuIB7rXn1P7A9BXTKhJIVrA4=\n"
    "trusted comment: timestamp:100\tfile:files.xml\thashed\n"
    "n52GB8S9QLYebhTNehag5UKulTYXY+Jz3t/6Am0fl8nXlzplDvlB0w4OWcjkot131DcD/GhmfWDFKMaT7T8QCQ==\n";

// Trusted comment "timestamp:500\tfile:files.xml".
inline constexpr char kSignatureAt500[] =
    "untrusted comment: signature from minisign secret key\n"
    "RUQXptE+ibqCBrtfbkqHrRyrRhqE7BOMK8fWHa6WLguw3bYB0DZoVEvuTm8A9Sd+"
    "zF4gs9YqRHlEuIB7rXn1P7A9BXTKhJIVrA4=\n"
    "trusted comment: timestamp:500\tfile:files.xml\n"
    "d4/y/OC2lHRO3Ximc/f1jPHuxokJkrs2QFvLDVNJLCGMrrVvM3CU+G/rmreZtzUGp9Mbipykd2Ohq6RJ70feAQ==\n";

// Trusted comment "release seven".
inline constexpr char kSignatureWithoutTimestamp[] =
    "untrusted comment: signature from minisign secret key\n"
    "RUQXptE+ibqCBrtfbkqHrRyrRhqE7BOMK8fWHa6WLguw3bYB0DZoVEvuTm8A9Sd+"
    "zF4gs9YqRHlEuIB7rXn1P7A9BXTKhJIVrA4=\n"
    "trusted comment: release seven\n"
    "5FSEZk5S9YiHGZox2nsHlZbIJ9jIEPzg7QDrVIf8M1TQNERPiwRI7qbREP7W0PZ/+scrJ6MnhvFcvh45TbFbAg==\n";

// By the other key, minisign's default.
inline constexpr char kSignatureByOther[] =
    "untrusted comment: signature from minisign secret key\n"
    "RUSb1ogZwvz0dqqFpgMWYDyWWeWEYJu1rWkB6T8PF2fsFebSwFryImDiDdX803VDpQSnFQwnT6jXh8ty72UzZZ8qNE/"
    "b26h3oQE=\n"
    "trusted comment: timestamp:1797340020\tfile:files.xml\thashed\n"
    "u6LgC9iHibYGGV+M2KsQwUwoxAm121TsiUcC2y3zUfy6pUszGMFrkfjho0CwJntrvf3qSUP0YLxk7zwQM51sBw==\n";

}  // namespace oak::test
