// Voice input: record the microphone, upload the recording for transcription
// and send the transcript as a voice message.
import type { MessageSource } from "../chat/messages";

export type SendMessage = (text: string, source?: MessageSource) => unknown;

export const TranscribeEndpoint = "/api/transcribe";
export const MicrophoneAlert = "Unable to access microphone. Please check permissions.";

/** The voice state that belongs to one input bar. */
export interface VoiceRecorder {
  /** The media recorder of the current or the last recording. */
  activeRecorder: MediaRecorder | null;
  /** The data pieces of the current recording, in the order delivered. */
  recordedChunks: Blob[];
  /** True while a start waits for the microphone. */
  starting: boolean;
  /** Read when a transcript arrives, so the latest callback is used. */
  onSendMessage: SendMessage;
  onRecordingChange: (recording: boolean) => void;
}

export function createVoiceRecorder(
  onSendMessage: SendMessage,
  onRecordingChange: (recording: boolean) => void,
): VoiceRecorder {
  return { activeRecorder: null, recordedChunks: [], starting: false, onSendMessage, onRecordingChange };
}

export async function startRecording(voice: VoiceRecorder): Promise<void> {
  // One recorder and one microphone stream at a time: a click while the
  // microphone is still being asked for is ignored.
  if (voice.starting || voice.activeRecorder?.state === "recording") return;
  voice.starting = true;
  let stream: MediaStream | null = null;
  try {
    stream = await navigator.mediaDevices.getUserMedia({ audio: true });
    const recorder = new MediaRecorder(stream);
    // Each recording collects into a list of its own, so a stop handler that
    // runs late never mixes its data with the next recording's.
    const chunks: Blob[] = [];
    const ownStream = stream;
    recorder.ondataavailable = (event) => {
      chunks.push(event.data);
    };
    recorder.onstop = () => {
      void transcribeRecording(chunks, ownStream, (text, source) => voice.onSendMessage(text, source));
    };
    recorder.start();
    voice.activeRecorder = recorder;
    voice.recordedChunks = chunks;
    voice.onRecordingChange(true);
  } catch (error) {
    console.error("Microphone error:", error);
    // A stream that no recorder took is released at once.
    stream?.getTracks().forEach((track) => track.stop());
    alert(MicrophoneAlert);
  } finally {
    voice.starting = false;
  }
}

export function stopRecording(voice: VoiceRecorder): void {
  const recorder = voice.activeRecorder;
  if (!recorder) return;
  if (recorder.state !== "inactive") recorder.stop();
  voice.onRecordingChange(false);
}

/** The stop handler of one recording: upload it, send the transcript, and only
 * then release that recording's microphone stream. */
export async function transcribeRecording(
  chunks: Blob[],
  stream: MediaStream,
  onSendMessage: SendMessage,
): Promise<void> {
  try {
    // The type and the file name are labels; the data stay in the recorder's format.
    const audio = new Blob(chunks, { type: "audio/wav" });
    const form = new FormData();
    form.append("file", audio, "audio.wav");
    const response = await fetch(TranscribeEndpoint, { method: "POST", body: form });
    if (response.ok) {
      const body: unknown = await response.json();
      if (typeof body !== "object" || body === null || Array.isArray(body)) {
        throw new TypeError("transcription answer is not a JSON object");
      }
      const text = (body as { text?: unknown }).text;
      if (typeof text === "string" && text !== "") void onSendMessage(text, "voice");
    }
  } catch (error) {
    console.error("Transcription error:", error);
  } finally {
    stream.getTracks().forEach((track) => track.stop());
  }
}
