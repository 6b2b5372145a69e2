// The peer connection's ICE servers and the SDP rewrite both peers apply.

// At most two entries, STUN first, then the TURN addresses (UDP before TCP) with the first
// credentials given. No public STUN server is added: the page only talks to what the cloud names.
export function preferP2pIceServers(servers: readonly RTCIceServer[]): RTCIceServer[] {
  const stun: string[] = [];
  const udp: string[] = [];
  const tcp: string[] = [];
  let username: string | undefined;
  let credential: string | undefined;
  const push = (list: string[], url: string) => {
    if (url && !list.includes(url)) list.push(url);
  };
  for (const s of servers) {
    const urls = Array.isArray(s.urls) ? s.urls.map((u) => String(u).trim()) : s.urls ? [String(s.urls).trim()] : [];
    for (const url of urls) {
      if (url.startsWith('stun:')) {
        push(stun, url);
      } else if (url.startsWith('turn:') || url.startsWith('turns:')) {
        if (username === undefined && s.username !== undefined) username = String(s.username);
        if (credential === undefined && s.credential !== undefined) credential = String(s.credential);
        const lower = url.toLowerCase();
        if (lower.includes('transport=tcp')) push(tcp, url);
        else if (lower.includes('transport=udp')) push(udp, url);
        else push(udp, url + (url.includes('?') ? '&' : '?') + 'transport=udp');
      }
    }
  }
  const out: RTCIceServer[] = [];
  if (stun.length) out.push({ urls: stun });
  if (udp.length || tcp.length) {
    const turn: RTCIceServer = { urls: [...udp, ...tcp] };
    if (username !== undefined) turn.username = username;
    if (credential !== undefined) turn.credential = credential;
    out.push(turn);
  }
  return out;
}

// H.264 payload types first on every video media line, the rest after them in their order.
export function preferH264Sdp(sdp: string): string {
  const h264 = new Set<string>();
  for (const m of sdp.matchAll(/^a=rtpmap:(\d+)\s+H264\//gim)) h264.add(m[1]!);
  if (h264.size === 0) return sdp;
  return sdp
    .split('\n')
    .map((line) => {
      if (!line.startsWith('m=video ')) return line;
      const cr = line.endsWith('\r');
      const parts = (cr ? line.slice(0, -1) : line).split(' ');
      if (parts.length < 4) return line;
      const pts = parts.slice(3);
      const joined = [...parts.slice(0, 3), ...pts.filter((p) => h264.has(p)), ...pts.filter((p) => !h264.has(p))].join(' ');
      return cr ? joined + '\r' : joined;
    })
    .join('\n');
}
