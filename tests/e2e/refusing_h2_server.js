// An instance's deploy endpoint over HTTP/2 and TLS on 127.0.0.1 that turns down one deploy after
// reading its whole body, the way HTTP/2 lets a server do it:
//
//   node refusing_h2_server.js CERT KEY HOW SLUG LOG
//
// HOW "refuse": the stream is reset with REFUSED_STREAM; "goaway": the connection is ended with a
// GOAWAY whose last stream is the one before, which says this stream was never processed. Both
// invite the client to send the request again. Every other deploy is answered 201 with a
// function record. Each request that arrived whole is a line of LOG: the method, the path, the
// bytes of its body and the client's port. Prints "listening on 127.0.0.1:<port>".
"use strict";
const fs = require("node:fs");
const http2 = require("node:http2");

const [cert, key, how, slug, log] = process.argv.slice(2);
const server = http2.createSecureServer({
  cert: fs.readFileSync(cert),
  key: fs.readFileSync(key),
});
server.on("stream", (stream, headers) => {
  const method = headers[":method"];
  const path = headers[":path"];
  let size = 0;
  stream.on("data", (piece) => {
    size += piece.length;
  });
  stream.on("end", () => {
    fs.appendFileSync(log, `${method} ${path} ${size} ${stream.session.socket.remotePort}\n`);
    const at = path.indexOf("?slug=");
    const asked = at < 0 ? "" : decodeURIComponent(path.slice(at + 6));
    if (asked === slug && how === "refuse") {
      stream.close(http2.constants.NGHTTP2_REFUSED_STREAM);
    } else if (asked === slug && how === "goaway") {
      stream.session.goaway(http2.constants.NGHTTP2_NO_ERROR, Math.max(0, stream.id - 2));
      stream.session.destroy();
    } else {
      stream.respond({ ":status": 201, "content-type": "application/json" });
      stream.end(JSON.stringify({ id: `fn-${asked}`, slug: asked, name: asked, version: 1 }));
    }
  });
  stream.on("error", () => {});
});
server.on("sessionError", () => {});
server.listen(0, "127.0.0.1", () => {
  console.log(`listening on 127.0.0.1:${server.address().port}`);
});
