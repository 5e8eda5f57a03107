<?php
// Batch endpoint of the update server.
//
// Request: POST, form field "files" = bzip2 stream of a list of names separated by ";", each name
// a manifest path (backslashes between folders, UTF-8) followed by ".bz2".
// Answer: the named files' bytes back to back, in list order, with nothing before, between or
// after them. Any refusal is an HTTP error status with a short text body and no file data; the
// whole list is checked before the first byte is sent, so a bad name never yields part of a batch.
//
// Settings, each taken from the first of: the environment variable (or FastCGI parameter), the
// key of an array returned by config.php beside this script, the default.
//   OAK_DATA_DIR / data_dir                  the folder the names are relative to; default: the
//                                            folder of this script
//   OAK_MAX_ANSWER_BYTES / max_answer_bytes  the largest answer sent; default OAK_MAX_ANSWER_BYTES
declare(strict_types=1);

// The launcher's batches hold about 20 MiB of files; a list of 1 MiB already names tens of
// thousands of them, so anything longer is a mistake or an attack on memory.
const OAK_MAX_LIST_BYTES = 1048576;
// libbzip2's worst-case output for OAK_MAX_LIST_BYTES of input: a longer compressed field cannot
// come from a list within the bound, so it is refused before being decompressed.
const OAK_MAX_COMPRESSED_BYTES = 1059662;  // floor(1.01 * 1048576 + 1) + 600
const OAK_CHUNK_BYTES = 65536;
// The launcher closes a batch once its files pass 20 MiB (its batch budget) and batches only files
// of at most 10 MiB (its big-file threshold), so no batch it sends asks for more than 30 MiB. A
// larger answer comes from a list written by someone else, and would tie up the server for it.
const OAK_MAX_ANSWER_BYTES = 20971520 + 10485760;

// Warnings must never reach the body: one line of text inside the answer would corrupt a stream.
ini_set('display_errors', '0');
ini_set('log_errors', '1');

function oak_refuse(int $status, string $message): void
{
    http_response_code($status);
    header_remove('X-Powered-By');
    header('Content-Type: text/plain; charset=utf-8');
    header('X-Content-Type-Options: nosniff');
    header('Cache-Control: no-store');
    if ($status === 405) {
        header('Allow: POST');
    }
    echo $message, "\n";
    exit;
}

// Names are echoed to help an operator, but control bytes would make the message unreadable and
// an endless name would bury it.
function oak_quote(string $name): string
{
    $shown = strlen($name) > 200 ? substr($name, 0, 200) . '...' : $name;
    return '"' . addcslashes($shown, "\0..\37\"\\\177") . '"';
}

// Shorthand ini sizes ("8M", "1G") in bytes; 0 when unlimited or unreadable.
function oak_ini_bytes(string $key): int
{
    $value = trim((string)ini_get($key));
    if ($value === '' || !preg_match('/^(\d+)\s*([KMG]?)$/i', $value, $m)) {
        return 0;
    }
    $shift = ['' => 0, 'K' => 10, 'M' => 20, 'G' => 30][strtoupper($m[2])];
    return (int)$m[1] << $shift;
}

// A setting from the environment (or a FastCGI parameter), else from config.php, else null.
// *$fromConfig tells where it came from.
function oak_setting(string $variable, string $key, ?bool &$fromConfig = null)
{
    static $config = null;
    $fromConfig = false;
    $value = getenv($variable);
    if (!is_string($value) || $value === '') {
        $value = $_SERVER[$variable] ?? '';
    }
    if (is_string($value) && $value !== '') {
        return $value;
    }
    if ($config === null) {
        $config = is_file(__DIR__ . '/config.php') ? include __DIR__ . '/config.php' : [];
        if (!is_array($config)) {
            $config = [];
        }
    }
    $fromConfig = isset($config[$key]);
    return $config[$key] ?? null;
}

function oak_data_folder(): string
{
    $configured = oak_setting('OAK_DATA_DIR', 'data_dir', $fromConfig);
    if ($fromConfig && is_string($configured) && $configured !== '' && $configured[0] !== '/') {
        $configured = __DIR__ . '/' . $configured;
    }
    if (!is_string($configured) || $configured === '') {
        $configured = __DIR__;
    }
    // The data folder is usually a symbolic link that each publication replaces. PHP's realpath
    // cache would keep resolving it to the previous publication for a while (two minutes by
    // default, per worker), serving its streams beside the new files.xml; the link is read afresh
    // for every request instead. The resolved folder is used for the whole request, so one answer
    // never mixes two publications.
    clearstatcache(true);
    $real = realpath($configured);
    if ($real === false || !is_dir($real)) {
        error_log('download.php: data folder ' . $configured . ' does not exist');
        oak_refuse(500, 'The server has no data folder.');
    }
    return rtrim($real, '/');
}

function oak_max_answer_bytes(): int
{
    $configured = oak_setting('OAK_MAX_ANSWER_BYTES', 'max_answer_bytes');
    if ($configured === null || $configured === '') {
        return OAK_MAX_ANSWER_BYTES;
    }
    if (is_int($configured) && $configured > 0) {
        return $configured;
    }
    if (is_string($configured) && preg_match('/^[1-9][0-9]{0,17}$/', $configured)) {
        return (int)$configured;
    }
    error_log('download.php: the largest answer is set to ' . var_export($configured, true)
        . ', which is not a positive number of bytes');
    oak_refuse(500, 'The server\'s largest answer is misconfigured.');
}

// Decompresses the list without ever holding more than the bound plus one chunk: libbzip2's
// reader stops after the bytes asked for, whatever the input would expand to.
function oak_decompress_list(string $compressed): string
{
    $temporary = tempnam(sys_get_temp_dir(), 'oak-list-');
    if ($temporary === false || file_put_contents($temporary, $compressed) !== strlen($compressed)) {
        if ($temporary !== false) {
            @unlink($temporary);
        }
        error_log('download.php: cannot write a temporary file in ' . sys_get_temp_dir());
        oak_refuse(500, 'The server cannot store the list.');
    }
    $list = '';
    $error = 0;
    $reader = bzopen($temporary, 'r');
    if ($reader === false) {
        $error = -1;
    } else {
        while (strlen($list) <= OAK_MAX_LIST_BYTES) {
            $chunk = bzread($reader, OAK_CHUNK_BYTES);
            if ($chunk === false || $chunk === '') {
                break;
            }
            $list .= $chunk;
        }
        $error = bzerror($reader)['errno'];
        bzclose($reader);
    }
    @unlink($temporary);
    if (strlen($list) > OAK_MAX_LIST_BYTES) {
        oak_refuse(413, 'The list is longer than ' . OAK_MAX_LIST_BYTES . ' bytes.');
    }
    if ($error !== 0) {
        oak_refuse(400, 'The field "files" is not a complete bzip2 stream.');
    }
    return $list;
}

// Checks one name and returns the real path of the file it names, or refuses the request.
function oak_resolve(string $root, string $name): array
{
    if ($name === '') {
        oak_refuse(400, 'The list holds an empty name.');
    }
    if (!preg_match('//u', $name)) {
        oak_refuse(400, 'The name ' . oak_quote($name) . ' is not UTF-8.');
    }
    if (preg_match('/[\x00-\x1F\x7F]/', $name)) {
        oak_refuse(400, 'The name ' . oak_quote($name) . ' holds a control character.');
    }
    if (substr($name, -4) !== '.bz2') {
        oak_refuse(400, 'The name ' . oak_quote($name) . ' does not end in .bz2.');
    }
    // A colon only appears in drive letters and alternate data streams: neither names a file
    // of the tree.
    if (strpos($name, ':') !== false) {
        oak_refuse(400, 'The name ' . oak_quote($name) . ' holds a drive or a stream.');
    }
    // Both separators count, so that "../" cannot slip past a check for "..\".
    $parts = preg_split('#[\\\\/]#', $name);
    foreach ($parts as $part) {
        if ($part === '' || $part === '.' || $part === '..') {
            oak_refuse(400, 'The name ' . oak_quote($name) . ' is not a relative path below the data folder.');
        }
    }
    if (end($parts) === '.bz2') {
        oak_refuse(400, 'The name ' . oak_quote($name) . ' has no file name before .bz2.');
    }
    $real = realpath($root . '/' . implode('/', $parts));
    if ($real === false || !is_file($real)) {
        oak_refuse(404, 'The file ' . oak_quote($name) . ' does not exist.');
    }
    // Links may point anywhere; only what lies below the data folder and is itself a .bz2 file
    // is served.
    if (strncmp($real, $root . '/', strlen($root) + 1) !== 0) {
        oak_refuse(403, 'The file ' . oak_quote($name) . ' lies outside the data folder.');
    }
    if (substr($real, -4) !== '.bz2') {
        oak_refuse(403, 'The file ' . oak_quote($name) . ' leads to a file that is not .bz2.');
    }
    $size = filesize($real);
    if ($size === false || !is_readable($real)) {
        oak_refuse(403, 'The file ' . oak_quote($name) . ' cannot be read.');
    }
    return [$real, $size];
}

// Headers are out by the time a file fails; the Content-Length already sent makes the shortened
// answer a failed transfer for the client.
function oak_abort(string $why): void
{
    error_log('download.php: ' . $why . '; answer cut short');
    exit;
}

function oak_send(string $path, int $size): void
{
    $file = fopen($path, 'rb');
    if ($file === false) {
        oak_abort('cannot open ' . $path);
    }
    // The file may have been replaced since it was measured; sending another length would shift
    // every following stream.
    $stat = fstat($file);
    if ($stat === false || $stat['size'] !== $size) {
        fclose($file);
        oak_abort($path . ' changed while being sent');
    }
    $left = $size;
    while ($left > 0) {
        $chunk = fread($file, min(OAK_CHUNK_BYTES, $left));
        if ($chunk === false || $chunk === '') {
            fclose($file);
            oak_abort('cannot read ' . $path);
        }
        echo $chunk;
        flush();
        $left -= strlen($chunk);
    }
    fclose($file);
}

if (($_SERVER['REQUEST_METHOD'] ?? '') !== 'POST') {
    oak_refuse(405, 'Only POST is accepted.');
}
$postLimit = oak_ini_bytes('post_max_size');
if ($postLimit > 0 && (int)($_SERVER['CONTENT_LENGTH'] ?? 0) > $postLimit) {
    oak_refuse(413, 'The request is larger than the server accepts.');
}
$compressed = $_POST['files'] ?? null;
if (!is_string($compressed) || $compressed === '') {
    oak_refuse(400, 'The form field "files" is missing.');
}
if (strlen($compressed) > OAK_MAX_COMPRESSED_BYTES) {
    oak_refuse(413, 'The compressed list is longer than any list the server accepts.');
}

$names = explode(';', oak_decompress_list($compressed));
// The launcher never asks for a file twice in one batch; a list that does is a way to make a
// small request cost a large answer. Both separators spell the same file.
$seen = [];
foreach ($names as $name) {
    $key = str_replace('\\', '/', $name);
    if (isset($seen[$key])) {
        oak_refuse(400, 'The list names ' . oak_quote($name) . ' more than once.');
    }
    $seen[$key] = true;
}
unset($seen);

$root = oak_data_folder();
$limit = oak_max_answer_bytes();
$files = [];
$total = 0;
foreach ($names as $name) {
    $files[] = oak_resolve($root, $name);
    $total += end($files)[1];
}
if ($total > $limit) {
    oak_refuse(413, 'The answer would hold ' . $total . ' bytes, more than the ' . $limit
        . ' bytes the server sends at once.');
}

set_time_limit(0);
ini_set('zlib.output_compression', '0');
while (ob_get_level() > 0) {
    ob_end_clean();
}
header_remove('X-Powered-By');
header('Content-Type: application/octet-stream');
header('Content-Length: ' . $total);
header('Cache-Control: no-store');
header('X-Content-Type-Options: nosniff');
// Lets nginx pass the streams on as they are read instead of spooling them to disk first.
header('X-Accel-Buffering: no');
foreach ($files as [$path, $size]) {
    oak_send($path, $size);
}
