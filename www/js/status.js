// A section's status region (role="status", aria-live): what the last action came to.

// tone: "ok", "error" or "busy"; lines: one text a paragraph.
export function showStatus(region, tone, lines) {
    region.dataset.tone = tone;
    region.replaceChildren(...lines.map((line) => {
        const paragraph = document.createElement('p');
        paragraph.textContent = line;
        return paragraph;
    }));
}

export function clearStatus(region) {
    delete region.dataset.tone;
    region.replaceChildren();
}
