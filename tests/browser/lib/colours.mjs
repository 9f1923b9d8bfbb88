// Colours as the browser computes them: WCAG contrast ratios, the focus ring of the focused
// element, and the colours a text is drawn in, each against what it sits on.

// WCAG relative luminance and contrast ratio of two CSS colours "rgb(r, g, b)".
export function luminance(css) {
    const [r, g, b] = css.match(/\d+(\.\d+)?/g).slice(0, 3).map(Number).map((v) => {
        const c = v / 255;
        return c <= 0.03928 ? c / 12.92 : ((c + 0.055) / 1.055) ** 2.4;
    });
    return 0.2126 * r + 0.7152 * g + 0.0722 * b;
}

export function contrast(a, b) {
    const [hi, lo] = [luminance(a), luminance(b)].sort((x, y) => y - x);
    return (hi + 0.05) / (lo + 0.05);
}

// The focus ring of the element with the focus, and the first opaque background behind it.
export function focusRingOf(page) {
    return page.evaluate(() => {
        const element = document.activeElement;
        const style = getComputedStyle(element);
        let behind = element.parentElement;
        let background = 'rgb(255, 255, 255)';
        for (; behind; behind = behind.parentElement) {
            const colour = getComputedStyle(behind).backgroundColor;
            if (colour !== 'rgba(0, 0, 0, 0)' && colour !== 'transparent') {
                background = colour;
                break;
            }
        }
        return { id: element.id, outline: style.outlineColor, style: style.outlineStyle, background };
    });
}

// The text colour of the element that selector names in page, and the first opaque background
// at or behind it.
export function textColoursOf(page, selector) {
    return page.locator(selector).first().evaluate((element) => {
        let background = 'rgb(255, 255, 255)';
        for (let behind = element; behind; behind = behind.parentElement) {
            const colour = getComputedStyle(behind).backgroundColor;
            if (colour !== 'rgba(0, 0, 0, 0)' && colour !== 'transparent') {
                background = colour;
                break;
            }
        }
        return { text: getComputedStyle(element).color, background };
    });
}
