// A greeting function: answers {"message": "Hello <name>!"} for a JSON body {"name": "..."}.
import { corsHeaders } from "../_shared/cors.ts";

Deno.serve(async (req: Request) => {
  if (req.method === "OPTIONS") {
    return new Response("ok", { headers: corsHeaders });
  }
  const { name } = await req.json().catch(() => ({ name: "world" }));
  const data = { message: `Hello ${name}!` };
  return new Response(JSON.stringify(data), {
    headers: { ...corsHeaders, "Content-Type": "application/json" },
  });
});
