// The agent benches' long answer: paragraphs of a few sentences, some words in bold and a list
// now and then, as answers are.
const paragraph = (i) =>
  i % 9 === 8
    ? `- the **first** point of list ${i}\n- the second point, with \`code\`\n- the third point\n\n`
    : `The effect of the treatment in block ${i} was **small** but consistent across the sampled sites. `.repeat(4) + '\n\n';

/** The answer, `chars` characters long. */
export function benchAnswer(chars) {
  let answer = '';
  for (let i = 0; answer.length < chars; i++) answer += paragraph(i);
  return answer.slice(0, chars);
}
