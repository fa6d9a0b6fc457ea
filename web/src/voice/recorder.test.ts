import { afterEach, beforeEach, describe, expect, it, vi } from "vitest";
import { createVoiceRecorder, startRecording, stopRecording, transcribeRecording } from "./recorder";
import { deferred, FakeMediaRecorder, FakeStream, installFakeMedia } from "./fakeMedia.testutil";

let consoleError: ReturnType<typeof vi.spyOn>;
beforeEach(() => {
  consoleError = vi.spyOn(console, "error").mockImplementation(() => {});
});
afterEach(() => {
  vi.unstubAllGlobals();
  vi.restoreAllMocks();
});

function newVoice() {
  const send = vi.fn();
  const recording: boolean[] = [];
  const voice = createVoiceRecorder(send, (value) => recording.push(value));
  return { voice, send, recording };
}

describe("recording and upload", () => {
  it("uploads the recording as audio.wav and releases the microphone only once the upload is answered", async () => {
    installFakeMedia();
    const answer = deferred<Response>();
    const fetchMock = vi.fn((_url: string, _init: RequestInit) => answer.promise);
    vi.stubGlobal("fetch", fetchMock);
    const { voice, send, recording } = newVoice();

    await startRecording(voice);
    expect(recording).toEqual([true]);
    const recorder = FakeMediaRecorder.instances[0];
    const stream = recorder.stream;

    stopRecording(voice);
    expect(recording).toEqual([true, false]); // at once, before any upload
    await vi.waitFor(() => expect(fetchMock).toHaveBeenCalledTimes(1));

    const [url, init] = fetchMock.mock.calls[0];
    expect(url).toBe("/api/transcribe");
    expect(init.method).toBe("POST");
    expect(init.headers).toBeUndefined();
    const file = (init.body as FormData).get("file") as File;
    expect(file.name).toBe("audio.wav");
    expect(file.type).toBe("audio/wav");
    expect(await file.text()).toBe("webm-bytes"); // labelled, not converted
    expect(stream.released).toBe(false);

    answer.resolve(Response.json({ text: "open notepad" }));
    await vi.waitFor(() => expect(stream.released).toBe(true));
    expect(send).toHaveBeenCalledWith("open notepad", "voice");
    expect(consoleError).not.toHaveBeenCalled();
  });

  it.each([
    ["status 500", () => new Response("oops", { status: 500 }), false],
    ["empty text", () => Response.json({ text: "" }), false],
    ["no text", () => Response.json({ other: 1 }), false],
    ["a body that is not JSON", () => new Response("<!doctype html><p>index</p>", { status: 200 }), true],
    ["a JSON null", () => Response.json(null), true],
    ["a JSON list", () => Response.json(["hi"]), true],
    ["a failed request", () => Promise.reject(new TypeError("Failed to fetch")), true],
  ])("%s sends nothing and releases the microphone", async (_name, reply, logged) => {
    vi.stubGlobal("fetch", vi.fn(async () => reply()));
    const stream = new FakeStream();
    const send = vi.fn();
    await transcribeRecording([new Blob(["x"])], stream as unknown as MediaStream, send);
    expect(send).not.toHaveBeenCalled();
    expect(stream.released).toBe(true);
    if (logged) expect(consoleError).toHaveBeenCalledWith("Transcription error:", expect.anything());
    else expect(consoleError).not.toHaveBeenCalled();
  });
});

describe("starting", () => {
  it("a refused microphone logs, alerts once and leaves the bar idle", async () => {
    const refusal = new DOMException("Permission denied", "NotAllowedError");
    const { alert } = installFakeMedia(vi.fn(async () => Promise.reject(refusal)));
    const { voice, recording } = newVoice();
    await startRecording(voice);
    expect(consoleError).toHaveBeenCalledWith("Microphone error:", refusal);
    expect(alert).toHaveBeenCalledTimes(1);
    expect(alert).toHaveBeenCalledWith("Unable to access microphone. Please check permissions.");
    expect(recording).toEqual([]);
    expect(voice.activeRecorder).toBeNull();
  });

  it("a recorder that cannot be made releases the stream it was given", async () => {
    const stream = new FakeStream();
    const { alert } = installFakeMedia(vi.fn(async () => stream));
    vi.stubGlobal(
      "MediaRecorder",
      class {
        constructor() {
          throw new DOMException("unsupported", "NotSupportedError");
        }
      },
    );
    const { voice, recording } = newVoice();
    await startRecording(voice);
    expect(stream.released).toBe(true);
    expect(alert).toHaveBeenCalledTimes(1);
    expect(recording).toEqual([]);
  });

  it("ignores a click while the microphone is still being asked for", async () => {
    const granted = deferred<FakeStream>();
    const { getUserMedia } = installFakeMedia(vi.fn(() => granted.promise));
    const { voice, recording } = newVoice();
    const first = startRecording(voice);
    await startRecording(voice);
    granted.resolve(new FakeStream());
    await first;
    expect(getUserMedia).toHaveBeenCalledTimes(1);
    expect(FakeMediaRecorder.instances).toHaveLength(1);
    expect(recording).toEqual([true]);
  });

  it("a late stop handler uploads its own recording, not the next one's", async () => {
    installFakeMedia();
    const bodies: string[] = [];
    vi.stubGlobal(
      "fetch",
      vi.fn(async (_url: string, init: RequestInit) => {
        bodies.push(await ((init.body as FormData).get("file") as File).text());
        return new Response("", { status: 500 });
      }),
    );
    const { voice } = newVoice();
    await startRecording(voice);
    stopRecording(voice); // its data and stop event are still to come
    await startRecording(voice);
    await vi.waitFor(() => expect(bodies).toEqual(["webm-bytes"]));
    expect(voice.recordedChunks).toEqual([]);
  });
});
