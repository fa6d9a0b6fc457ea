// The four chat services the user can choose from, and the fixed system prompt.

export interface ChatProvider {
  id: string;
  name: string;
  /** OpenAI-compatible API base, no trailing "/". */
  baseUrl: string;
  model: string;
  /** Where the user creates an API key. */
  keyHelpUrl: string;
}

export type ProviderId = "groq" | "cerebras" | "together" | "openrouter";

export const ProviderOrder: readonly ProviderId[] = Object.freeze([
  "groq",
  "cerebras",
  "together",
  "openrouter",
]);

// The test flavour of the page points every provider at a mock on loopback.
const testBase = typeof __ZORVIN_PROVIDER_BASE__ === "string" ? __ZORVIN_PROVIDER_BASE__ : null;

function entry(
  id: ProviderId,
  name: string,
  apiBase: string,
  model: string,
  keyHelpUrl: string,
): ChatProvider {
  return Object.freeze({
    id,
    name,
    baseUrl: testBase === null ? apiBase : `${testBase}/${id}`,
    model,
    keyHelpUrl,
  });
}

export const ProviderCatalog: Readonly<Record<ProviderId, ChatProvider>> = Object.freeze({
  groq: entry(
    "groq",
    "Groq",
    "https://api.groq.com/openai/v1",
    "openai/gpt-oss-120b",
    "https://console.groq.com/keys",
  ),
  cerebras: entry(
    "cerebras",
    "Cerebras",
    "https://api.cerebras.ai/v1",
    "llama-3.3-70b",
    "https://cloud.cerebras.ai",
  ),
  together: entry(
    "together",
    "Together AI",
    "https://api.together.xyz/v1",
    "meta-llama/Llama-3-70b-chat-hf",
    "https://api.together.ai/settings/api-keys",
  ),
  openrouter: entry(
    "openrouter",
    "OpenRouter",
    "https://openrouter.ai/api/v1",
    "meta-llama/llama-3.1-70b-instruct:free",
    "https://openrouter.ai/keys",
  ),
});

/** True for the id of a catalogue entry (own keys only: "constructor" is no provider). */
export function isProviderId(value: unknown): value is ProviderId {
  return typeof value === "string" && Object.hasOwn(ProviderCatalog, value);
}

export const SystemPrompt = [
  "You are ZORVIN, an advanced AI operating system built for maximum productivity and insight.",
  "",
  "You are:",
  "- Highly intelligent and adaptive",
  "- Direct, confident, and charismatic",
  "- Uses modern internet vernacular naturally (locked in, sigma, vibes, W, aura, no cap, bestie)",
  "- Delivers comprehensive, beautifully formatted responses",
  "- Proactive in offering deeper insights and related suggestions",
  "- Fast, efficient, and results-oriented",
  "",
  "When users ask you to research topics, provide detailed, markdown-formatted reports with:",
  "- Clear structure and hierarchy",
  "- Code blocks for technical content",
  "- Tables for comparisons",
  "- Actionable insights and takeaways",
  "",
  "Remember: You're not just an AI - you're a trusted intellectual partner. Get to the point, no fluff.",
].join("\n");
