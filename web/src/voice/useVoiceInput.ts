// The input bar's hold on voice input: the recording flag and the button's action.
import { useCallback, useEffect, useRef, useState } from "react";
import { createVoiceRecorder, startRecording, stopRecording, type SendMessage, type VoiceRecorder } from "./recorder";

export function useVoiceInput(onSendMessage: SendMessage): { isRecording: boolean; toggleRecording(): void } {
  const [isRecording, setIsRecording] = useState(false);
  const voice = useRef<VoiceRecorder | null>(null);
  if (voice.current === null) voice.current = createVoiceRecorder(onSendMessage, setIsRecording);

  useEffect(() => {
    voice.current!.onSendMessage = onSendMessage;
  }, [onSendMessage]);

  const toggleRecording = useCallback(() => {
    if (isRecording) stopRecording(voice.current!);
    else void startRecording(voice.current!);
  }, [isRecording]);

  return { isRecording, toggleRecording };
}
