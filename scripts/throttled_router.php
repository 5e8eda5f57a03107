<?php
// Router for PHP's built-in server in the demo and the window tests: download.php answers its own
// requests, pages go out at once, and every other file of the served folder goes out in pieces of
// 64 KiB with a pause after each (OAK_PAUSE_USEC microseconds, 40000 by default: about 1.5 MB a
// second), so that a download lasts long enough to be seen.
$root = $_SERVER['DOCUMENT_ROOT'];
$path = rawurldecode((string) parse_url($_SERVER['REQUEST_URI'], PHP_URL_PATH));
if ($path === '/download.php') {
    require $root . '/download.php';
    return true;
}
$file = realpath($root . $path);
if ($file === false || !is_file($file) || strpos($file, realpath($root) . '/') !== 0) {
    http_response_code(404);
    return true;
}
if (substr($file, -5) === '.html') {
    header('Content-Type: text/html; charset=utf-8');
    readfile($file);
    return true;
}
$pause = getenv('OAK_PAUSE_USEC');
$pause = $pause === false ? 40000 : (int) $pause;
header('Content-Type: application/octet-stream');
header('Content-Length: ' . filesize($file));
$in = fopen($file, 'rb');
while (!feof($in)) {
    echo fread($in, 65536);
    flush();
    usleep($pause);
}
fclose($in);
return true;
