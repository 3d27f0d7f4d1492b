// Reports over the UI port what the command bridge answered, then follows a link to an outside
// address, which must leave this page in place.
const socket = new WebSocket("ws://127.0.0.1:9001/");
const bridge = window.korvaneDesktop;

async function settle(promise) {
  try {
    return { resolved: await promise };
  } catch (error) {
    return { rejected: error };
  }
}

socket.addEventListener("open", async () => {
  const report = { type: "fixture_bridge", has_bridge: Boolean(bridge) };
  if (bridge) {
    report.echo = await settle(bridge.invoke("test_echo", { n: 7, text: "ñ" }));
    report.failing = await settle(bridge.invoke("test_fail"));
    report.unknown = await settle(bridge.invoke("no_such_command", {}));
  }
  socket.send(JSON.stringify(report));
  document.getElementById("out").click();
  setTimeout(() => socket.send(JSON.stringify({ type: "fixture_after_link", href: location.href })), 1000);
});
